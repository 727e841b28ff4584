-- The audit trail of the server (VESK95_AUDIT=on): one row per remote call
-- that changes data, per logon attempt, and (VESK95_AUDIT=all) per read.
-- The row of a change is written in the change's own transaction, so it
-- commits if and only if the change does.
-- Run it once as the database owner (SYSDBA), then scripts/app-user.sql:
--   isql-fb -q -user SYSDBA -i scripts/audit.sql /path/to/MORVA.FDB
-- The application user VESK95_APP may add rows and read them; no one may
-- change or delete them (the trigger refuses it, whatever the grants).
CREATE SEQUENCE VESK95_AUDIT_SEQ;

CREATE TABLE VESK95_AUDIT_LOG (
  ID             BIGINT NOT NULL,
  AT_UTC         TIMESTAMP NOT NULL,     -- when the call ended, UTC, to the millisecond
  CLIENT_ADDR    VARCHAR(64),            -- the client's address (a trusted proxy's X-Forwarded-For)
  CLIENT_PORT    VARCHAR(8),
  SESSION_ID     VARCHAR(64),
  UNIT_CODE      VARCHAR(64),            -- the unit and user Logon2 accepted in the session
  USER_NAME      VARCHAR(128),
  WHO            VARCHAR(128),           -- the session's "Who" (Logon)
  FUNCTION_NAME  VARCHAR(32) NOT NULL,
  WHAT           BLOB SUB_TYPE TEXT,     -- SQL text, procedure name, or table and change kind
  PARAMS         BLOB SUB_TYPE TEXT,     -- a JSON object of the parameter values as text
  ROWS_AFFECTED  BIGINT,
  OUTCOME        VARCHAR(16) NOT NULL,   -- ok, failed, refused
  ERROR_TEXT     BLOB SUB_TYPE TEXT,
  DURATION_MS    INTEGER,
  CONSTRAINT PK_VESK95_AUDIT_LOG PRIMARY KEY (ID)
);
-- Pages are read by record number (the key) and by time; every further index
-- would be written by every audited change, inside its commit.
CREATE INDEX IX_VESK95_AUDIT_LOG_AT ON VESK95_AUDIT_LOG (AT_UTC);

CREATE EXCEPTION VESK95_AUDIT_READ_ONLY 'Audit records are never changed or deleted.';

SET TERM ^;
CREATE TRIGGER VESK95_AUDIT_LOG_BI FOR VESK95_AUDIT_LOG BEFORE INSERT AS
BEGIN
  NEW.ID = NEXT VALUE FOR VESK95_AUDIT_SEQ;
END^
CREATE TRIGGER VESK95_AUDIT_LOG_BUD FOR VESK95_AUDIT_LOG BEFORE UPDATE OR DELETE AS
BEGIN
  EXCEPTION VESK95_AUDIT_READ_ONLY;
END^
SET TERM ;^

GRANT USAGE ON SEQUENCE VESK95_AUDIT_SEQ TO TRIGGER VESK95_AUDIT_LOG_BI;
GRANT SELECT, INSERT ON VESK95_AUDIT_LOG TO USER VESK95_APP;
COMMIT;
