-- zovra-console store, version 1 (SQLite). Times are milliseconds since 1970 UTC.
CREATE TABLE cameras (
    id TEXT PRIMARY KEY,
    prefix TEXT NOT NULL,
    online INTEGER NOT NULL DEFAULT 0,
    changed_ms INTEGER NOT NULL DEFAULT 0,
    state TEXT,
    state_ms INTEGER
);
CREATE TABLE screenings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id TEXT NOT NULL UNIQUE,
    digest TEXT NOT NULL,
    camera TEXT NOT NULL,
    track_id TEXT NOT NULL,
    started_ms INTEGER NOT NULL,
    ended_ms INTEGER NOT NULL,
    highest REAL,
    fever INTEGER NOT NULL DEFAULT 0,
    mask TEXT,
    face_match INTEGER
);
CREATE INDEX screenings_by_time ON screenings (ended_ms, id);
CREATE INDEX screenings_by_camera ON screenings (camera, ended_ms, id);
CREATE INDEX screenings_by_track ON screenings (track_id);
CREATE TABLE fevers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id TEXT NOT NULL UNIQUE,
    digest TEXT NOT NULL,
    camera TEXT NOT NULL,
    track_id TEXT NOT NULL,
    at_ms INTEGER NOT NULL,
    temperature REAL,
    threshold REAL,
    box TEXT,
    acked_by TEXT,
    acked_ms INTEGER,
    ack_note TEXT
);
CREATE INDEX fevers_by_time ON fevers (at_ms, id);
CREATE INDEX fevers_by_track ON fevers (track_id);
CREATE TABLE pictures (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    camera TEXT NOT NULL,
    at_ms INTEGER NOT NULL,
    content_type TEXT NOT NULL,
    data BLOB NOT NULL,
    UNIQUE (event_id, kind)
);
CREATE INDEX pictures_by_time ON pictures (at_ms);
CREATE TABLE alarms (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id TEXT NOT NULL UNIQUE,
    digest TEXT NOT NULL,
    camera TEXT NOT NULL,
    at_ms INTEGER NOT NULL,
    kind INTEGER NOT NULL,
    number INTEGER NOT NULL,
    state INTEGER NOT NULL,
    extra INTEGER NOT NULL,
    source TEXT
);
CREATE INDEX alarms_by_time ON alarms (at_ms);
CREATE TABLE face_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id TEXT NOT NULL UNIQUE,
    digest TEXT NOT NULL,
    camera TEXT NOT NULL,
    at_ms INTEGER NOT NULL,
    snap_id INTEGER NOT NULL,
    value INTEGER NOT NULL,
    picture_bytes INTEGER NOT NULL
);
CREATE INDEX face_events_by_camera ON face_events (camera, at_ms);
CREATE TABLE availability (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    subject TEXT NOT NULL,
    online INTEGER NOT NULL,
    at_ms INTEGER NOT NULL
);
CREATE INDEX availability_by_time ON availability (at_ms);
CREATE INDEX availability_by_subject ON availability (subject, id);
CREATE TABLE live (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id TEXT UNIQUE,
    kind TEXT NOT NULL,
    at_ms INTEGER NOT NULL,
    payload TEXT NOT NULL
);
CREATE INDEX live_by_time ON live (at_ms);
CREATE TABLE audit (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    at_ms INTEGER NOT NULL,
    actor TEXT NOT NULL,
    action TEXT NOT NULL,
    detail TEXT NOT NULL
);
CREATE TABLE users (
    name TEXT PRIMARY KEY,
    role TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    created_ms INTEGER NOT NULL
);
CREATE TABLE sessions (
    token_hash TEXT PRIMARY KEY,
    user_name TEXT NOT NULL REFERENCES users (name) ON DELETE CASCADE,
    csrf TEXT NOT NULL,
    expires_ms INTEGER NOT NULL
);
CREATE TABLE api_tokens (
    token_hash TEXT PRIMARY KEY,
    label TEXT NOT NULL,
    user_name TEXT NOT NULL REFERENCES users (name) ON DELETE CASCADE,
    created_ms INTEGER NOT NULL
);
