// TDbStatement (statements without rows) and TDbStoredProc (a stored procedure
// called by name with its input parameters found in the system catalogue).
#pragma once

#include <string>

#include "platform/db/command.h"

namespace vesk95 {

class TDbStatement : public TDbCommand {
public:
  explicit TDbStatement(TDbConnection* connection = nullptr);
  // Prepares when needed, binds and executes; rowsAffected() tells the count.
  // A statement that returns a row (EXECUTE PROCEDURE, INSERT ... RETURNING) runs
  // too; its output is dropped.
  void execute();
};

class TDbStoredProc : public TDbCommand {
public:
  explicit TDbStoredProc(TDbConnection* connection = nullptr);

  const std::u16string& storedProcName() const { return FProcName; }
  // Unprepares; the parameter list stays empty until prepare.
  void setStoredProcName(std::u16string name);

  // Reads the procedure's input parameters from the catalogue (in their order),
  // builds "EXECUTE PROCEDURE name(?, ...)" and prepares it. An unknown procedure
  // fails here with the database's message.
  void prepare() override;
  // Prepares when needed, binds, executes; output values are dropped.
  void execute();

protected:
  std::u16string preparedSourceText() const override { return FProcSQL; }

private:
  std::u16string FProcName;
  std::u16string FProcSQL;
};

}  // namespace vesk95
