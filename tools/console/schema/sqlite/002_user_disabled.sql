-- A user can be disabled (kept, with their audit trail and tokens, but refused) and enabled again.
ALTER TABLE users ADD COLUMN disabled_ms INTEGER;
