"""Channels and the delivery of their callbacks.

The library calls back on its own worker threads. A channel turns each call into a Python object
(copying the data, which is valid only during the call) and either hands it to the user's
function on that worker thread or, when no function was given, to a bounded queue that the
application drains with results() or `async for`. An exception raised by the user's function is
logged through the "zovra" logger (the first in full, then a count of the repeats at most every
few seconds) and the first one raised again from the channel's next call (results(), close(),
...); the worker goes on either way. The library's worker threads carry names ("zovra push 3")
in log records.

Pushes, live streams, alarm pushes and heartbeats also report their connection: ConnectionLost and
Reconnected events (logged at WARNING) to the on_connection function or, without one, to a queue
of their own (connection_events()); connected tells the state (for the other channels: open).
"""
from __future__ import annotations

import asyncio
import collections
import contextlib
import dataclasses
import logging
import threading
import time
from typing import Any, AsyncIterator, Callable, Generic, Iterator, TypeVar

from . import _native, errors

log = logging.getLogger("zovra")
log.addHandler(logging.NullHandler())

# Repeats of a callback's exception are summed up at most this often.
_REPEAT_LOG_INTERVAL = 5.0

T = TypeVar("T")

_local = threading.local()


def active_channels() -> list["Channel"]:
    """The channels whose callbacks are running on the current thread (innermost last)."""
    return getattr(_local, "stack", [])


class _Enter(contextlib.AbstractContextManager):  # type: ignore[type-arg]
    """Marks the current thread as running a callback of channel while it lasts."""
    __slots__ = ("channel",)

    def __init__(self, channel: "Channel"):
        self.channel = channel

    def __enter__(self) -> None:
        stack = getattr(_local, "stack", None)
        if stack is None:
            stack = _local.stack = []
        stack.append(self.channel)

    def __exit__(self, *exc: object) -> None:
        _local.stack.pop()


class ConnectionEvent:
    """A change of a channel's connection to the camera: ConnectionLost or Reconnected."""
    __slots__ = ()


@dataclasses.dataclass(frozen=True)
class ConnectionLost(ConnectionEvent):
    """The channel lost its connection to the camera; the library tries again by itself. code:
    the ZOVRA_EXCEPTION_* event of a live stream or alarm push, or -1000 for a push's status
    report; reason in words."""
    handle: int
    code: int
    reason: str


@dataclasses.dataclass(frozen=True)
class Reconnected(ConnectionEvent):
    """The channel receives again after a ConnectionLost (code as there: ZOVRA_EXCEPTION_RESUMED
    for live streams and alarm pushes, 0 for a push, whose next data show it)."""
    handle: int
    code: int



class Delivery(Generic[T]):
    """One stream of items from a worker thread: to a function, or to a bounded queue."""

    def __init__(self, channel: "Channel", handler: Callable[[T], Any] | None, maxsize: int):
        self._channel = channel
        self._handler = handler
        self._items: collections.deque[T] = collections.deque()
        self._maxsize = max(1, maxsize)
        self._cond = threading.Condition()
        self._waiters: list[tuple[asyncio.AbstractEventLoop, asyncio.Event]] = []
        self._closed = False
        self.delivered = 0
        self.dropped = 0

    def put(self, item: T) -> None:
        """Called on the worker thread."""
        handler = self._handler
        if handler is not None:
            with _Enter(self._channel):
                try:
                    handler(item)
                except BaseException as e:  # never let it reach the library's thread
                    self._channel._callback_failed(e)
            self.delivered += 1
            return
        with self._cond:
            if len(self._items) >= self._maxsize:
                self._items.popleft()
                self.dropped += 1
            self._items.append(item)
            self.delivered += 1
            self._cond.notify()
            waiters, self._waiters = self._waiters, []
        for loop, event in waiters:
            try:
                loop.call_soon_threadsafe(event.set)
            except RuntimeError:  # the loop has closed
                pass

    def close(self) -> None:
        with self._cond:
            self._closed = True
            self._cond.notify_all()
            waiters, self._waiters = self._waiters, []
        for loop, event in waiters:
            try:
                loop.call_soon_threadsafe(event.set)
            except RuntimeError:
                pass

    def _need_queue(self) -> None:
        if self._handler is not None:
            raise TypeError("this channel hands its items to the function given at start; it has no queue")

    def get(self, timeout: float | None = None) -> T:
        """The next item; TimeoutError when none arrives within timeout seconds, EOFError once
        the channel is closed and drained."""
        self._need_queue()
        self._channel._raise_callback_failure()
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._cond:
            while not self._items:
                if self._closed:
                    raise EOFError("channel closed")
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    raise TimeoutError(f"nothing within {timeout} s")
                self._cond.wait(left)
            return self._items.popleft()

    def iterate(self, timeout: float | None, limit: int | None) -> Iterator[T]:
        n = 0
        while limit is None or n < limit:
            try:
                item = self.get(timeout)
            except (TimeoutError, EOFError):
                return
            n += 1
            yield item

    async def aiterate(self) -> AsyncIterator[T]:
        self._need_queue()
        loop = asyncio.get_running_loop()
        while True:
            self._channel._raise_callback_failure()
            event = asyncio.Event()
            with self._cond:
                if self._items:
                    item = self._items.popleft()
                elif self._closed:
                    return
                else:
                    self._waiters.append((loop, event))
                    item = None
            if item is None:
                await event.wait()
                continue
            yield item


class Channel:
    """A running channel of the library: a context manager and an object with close().

    Subclasses start the channel in their constructor and implement _stop(). The library object
    keeps every open channel (and with it the ctypes callback objects the library calls) alive
    until it is closed, even when the application drops its own reference."""

    kind = "channel"

    def __init__(self, library: Any):
        self._library = library
        self._keep: list[Any] = []  # ctypes callback objects: must live as long as the channel
        self._deliveries: list[Delivery[Any]] = []
        self._failure: BaseException | None = None
        self._failure_lock = threading.Lock()
        self._failures_logged = 0
        self._repeats = 0
        self._repeats_since = 0.0
        self._connected = True
        self._state_lock = threading.Lock()
        self._connection: Delivery[ConnectionEvent] | None = None
        self.closed = False
        self.handle = -1

    def _track_connection(self, handler: Callable[[ConnectionEvent], Any] | None, maxsize: int = 64) -> None:
        """Makes the channel report its connection (to handler, or to a queue of its own)."""
        self._connection = self._delivery(handler, maxsize)

    @property
    def connected(self) -> bool:
        """False from a ConnectionLost until the channel receives again (and once closed)."""
        return self._connected and not self.closed

    def _connection_changed(self, event: ConnectionEvent) -> None:
        """Called on a worker thread with each report of the connection state; only changes
        are passed on. Under a lock: a push's readers report from threads of their own, and the
        events must come out in the order of the changes."""
        lost = isinstance(event, ConnectionLost)
        with self._state_lock:
            if lost == (not self._connected):
                return  # no change: the reader's retries report again and again
            self._connected = not lost
            if isinstance(event, ConnectionLost):
                log.warning("%s %d lost its connection to the camera (%s); retrying", self.kind, self.handle,
                            event.reason)
            else:
                log.warning("%s %d receives again", self.kind, self.handle)
            if self._connection is not None:
                self._connection.put(event)

    def connection_events(self, timeout: float | None = None, limit: int | None = None) -> Iterator[ConnectionEvent]:
        """Iterates over the queued ConnectionLost / Reconnected events like results() (only
        when the channel was started without on_connection)."""
        if self._connection is None:
            return iter(())
        return self._connection.iterate(timeout, limit)

    def aconnection_events(self) -> AsyncIterator[ConnectionEvent]:
        """`async for event in channel.aconnection_events()`: the events as they come, until
        the channel closes."""
        if self._connection is None:
            raise TypeError(f"a {self.kind} reports no connection events")
        return self._connection.aiterate()

    def _delivery(self, handler: Callable[[Any], Any] | None, maxsize: int) -> Delivery[Any]:
        d: Delivery[Any] = Delivery(self, handler, maxsize)
        self._deliveries.append(d)
        return d

    def _callback(self, ctype: Any, fn: Callable[..., Any]) -> Any:
        """A ctypes callback object for fn, kept for the channel's life. Conversion errors in fn
        itself are caught like the user's own."""
        def trampoline(*args: Any) -> Any:
            thread = threading.current_thread()
            # A library thread (Python keeps the record of a thread id once seen, so a new
            # thread under a reused id gets the old name first).
            if thread.name != self._thread_name and thread.name.startswith(("Dummy-", "zovra ")):
                thread.name = self._thread_name
            try:
                return fn(*args)
            except BaseException as e:
                self._callback_failed(e)
                return 0
        obj = ctype(trampoline)
        self._keep.append(obj)
        return obj

    @property
    def _thread_name(self) -> str:
        return f"zovra {self.kind} {self.handle}"

    def _callback_failed(self, e: BaseException) -> None:
        now = time.monotonic()
        with self._failure_lock:
            if self._failure is None:
                self._failure = e
            first = self._failures_logged == 0
            self._failures_logged += 1
            if not first:
                self._repeats += 1
                if now - self._repeats_since < _REPEAT_LOG_INTERVAL:
                    return
            repeats, self._repeats, self._repeats_since = self._repeats, 0, now
        if first:
            log.error("exception in a callback of %s %d (raised again by its next call)", self.kind, self.handle,
                      exc_info=(type(e), e, e.__traceback__))
        else:
            log.error("%d more exceptions in callbacks of %s %d, the last: %s: %s", repeats, self.kind,
                      self.handle, type(e).__name__, e)

    def _log_repeats(self) -> None:
        with self._failure_lock:
            repeats, self._repeats = self._repeats, 0
        if repeats:
            log.error("%d more exceptions in callbacks of %s %d", repeats, self.kind, self.handle)

    def _raise_callback_failure(self) -> None:
        with self._failure_lock:
            e, self._failure = self._failure, None
        if e is not None:
            raise e

    def _refuse_from_own_callback(self, what: str) -> None:
        if self in active_channels():
            raise errors.CallbackContextError(
                _native.ZOVRA_ERR_INVALID_PARAM, "ZOVRA_ERR_INVALID_PARAM", what,
                f"{what}: a {self.kind} cannot be stopped from its own callback (the stop waits for "
                "that thread); stop it from another thread")

    def _stop(self) -> None:
        raise NotImplementedError

    def _exception(self, ev: Any) -> None:
        """An exception event of this channel (live streams and alarm pushes override it)."""

    def close(self) -> None:
        """Stops the channel and waits for its worker; no callback runs after the return.
        Raises again an exception a callback of the channel raised and nobody has seen yet.
        Refused (CallbackContextError) from the channel's own callbacks."""
        if not self.closed:
            self._refuse_from_own_callback(f"{type(self).__name__}.close")
            try:
                self._stop()
            finally:
                self._detach()
        self._raise_callback_failure()

    def _detach(self) -> None:
        """Marks the channel closed (also when the library's clean-up stopped it)."""
        self.closed = True
        self._log_repeats()
        for d in self._deliveries:
            d.close()
        self._library._forget(self)

    def __enter__(self: "C") -> "C":
        return self

    def __exit__(self, exc_type: object, exc: object, tb: object) -> None:
        if exc_type is None:
            self.close()
        else:  # do not hide the exception in flight behind a callback's
            try:
                self.close()
            except Exception:
                log.exception("while closing %s %d", self.kind, self.handle)

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<zovra.{type(self).__name__} handle={self.handle} {state}>"


C = TypeVar("C", bound=Channel)


class QueueChannel(Channel, Generic[T]):
    """A channel with one main stream of items (push results, frames, serial data, events)."""

    def __init__(self, library: Any, handler: Callable[[T], Any] | None, queue_size: int):
        super().__init__(library)
        self._main: Delivery[T] = self._delivery(handler, queue_size)

    def results(self, timeout: float | None = None, limit: int | None = None) -> Iterator[T]:
        """Iterates over the queued items, each waited for up to timeout seconds (None: without
        limit); ends on a time-out, after limit items, or when the channel closes and is drained.
        Only for a channel started without a function for its items."""
        return self._main.iterate(timeout, limit)

    def get(self, timeout: float | None = None) -> T:
        """The next item (TimeoutError, or EOFError when closed and drained)."""
        return self._main.get(timeout)

    def __aiter__(self) -> AsyncIterator[T]:
        """`async for item in channel`: the queued items as they come, without blocking the
        event loop, until the channel closes (only without a function for the items)."""
        return self._main.aiterate()

    @property
    def delivered(self) -> int:
        """Items received from the library so far."""
        return self._main.delivered

    @property
    def dropped(self) -> int:
        """Items dropped because the queue was full (the oldest go first)."""
        return self._main.dropped
