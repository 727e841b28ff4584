-- Grants the rights the server needs, and no more, to the database user
-- VESK95_APP: reading and changing the rows of every application table,
-- running every application procedure, drawing from every sequence and
-- raising the application's exceptions. No right to change the schema.
-- The audit table (scripts/audit.sql) is left alone: its own grants let the
-- user add and read rows, never change or delete them.
-- Run it as the database owner (SYSDBA) after every change of the schema:
--   isql-fb -q -user SYSDBA -i scripts/app-user.sql /path/to/MORVA.FDB
-- (with a Firebird server, create the user first; see the README).
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE name VARCHAR(63);
BEGIN
  FOR SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0
      AND RDB$RELATION_NAME <> 'VESK95_AUDIT_LOG' INTO name DO
    EXECUTE STATEMENT 'GRANT SELECT, INSERT, UPDATE, DELETE ON "' || name || '" TO USER VESK95_APP';
  FOR SELECT TRIM(RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 INTO name DO
    EXECUTE STATEMENT 'GRANT EXECUTE ON PROCEDURE "' || name || '" TO USER VESK95_APP';
  FOR SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0
      AND RDB$GENERATOR_NAME <> 'VESK95_AUDIT_SEQ' INTO name DO
    EXECUTE STATEMENT 'GRANT USAGE ON SEQUENCE "' || name || '" TO USER VESK95_APP';
  FOR SELECT TRIM(RDB$EXCEPTION_NAME) FROM RDB$EXCEPTIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 INTO name DO
    EXECUTE STATEMENT 'GRANT USAGE ON EXCEPTION "' || name || '" TO USER VESK95_APP';
END^
SET TERM ;^
COMMIT;
