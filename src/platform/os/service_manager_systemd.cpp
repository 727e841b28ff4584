// The service manager layer over systemd.
#include "platform/os/service_manager_systemd.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/os/notify.h"
#include "platform/os/process.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnitFolder = "/etc/systemd/system";

// Strips only trailing newlines, carriage returns and spaces, so "active\n" printed by systemctl
// becomes "active"; leading whitespace is kept.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Reads the whole file as raw bytes; false when it cannot be opened or the stream ends in a hard
// error.
bool ReadFile(const fs::path& file, std::string& text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return !in.bad();
}

// Writes beside the target and renames, so that a reader never sees half a file.
bool WriteFileAtomically(const fs::path& file, const std::string& text) {
  fs::path temp = file;
  temp += ".tmp";
  {
    // The inner scope closes the stream before the rename, so the text is written out in full
    // first.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    // Checking after the flush catches write failures, such as a full disk, before the target file
    // is touched.
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

}  // namespace

TSystemdServiceManager::TSystemdServiceManager(fs::path root, fs::path systemctl)
    : FRoot(std::move(root)), FSystemctl(std::move(systemctl)) {}

// Maps an absolute system path into the configured root: with root "/tmp/r", "/etc/systemd/system"
// becomes "/tmp/r/etc/systemd/system"; with the default root "/" it stays the same.
fs::path TSystemdServiceManager::Under(const fs::path& absolute) const {
  return FRoot / absolute.relative_path();
}

bool TSystemdServiceManager::SystemdRunning() const {
  std::error_code ec;
  // Any error, such as an unreadable folder, counts as not running, because the error code is
  // swallowed.
  return fs::is_directory(Under("/run/systemd/system"), ec);
}

fs::path TSystemdServiceManager::UnitFile(const std::string& name) const {
  return Under(kUnitFolder) / (name + ".service");
}

fs::path TSystemdServiceManager::WantsLink(const std::string& name) const {
  return Under(kUnitFolder) / "multi-user.target.wants" / (name + ".service");
}

std::string TSystemdServiceManager::ActiveState(const std::string& name) const {
  if (!SystemdRunning()) return {};
  // --value prints only the state, e.g. "active", without the "ActiveState=" prefix; a failing
  // systemctl gives an empty string, just as a non-running systemd does.
  TProgramResult r = RunProgram(FSystemctl, {"show", "--property=ActiveState", "--value", name + ".service"});
  return r.exitCode == 0 ? Trimmed(r.output) : std::string();
}

bool TSystemdServiceManager::IsStartPending(const std::string& name) {
  // Any state other than "activating", including the empty string from a failed query, counts as
  // not pending.
  if (SystemdRunning()) return ActiveState(name) == "activating";
  return !NotifySocketName().empty();
}

// Example: the word a"b%$ becomes "a\"b%%$$" inside outer quotes; % and $ are doubled so systemd
// does not expand them, and the quotes keep a path with spaces as one word.
std::string TSystemdServiceManager::QuoteExecWord(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string TSystemdServiceManager::UnitText(const TServiceSettings& settings) {
  std::string text;
  text += "# The service " + settings.name + ", written when the program installed itself.\n";
  text += "[Unit]\n";
  text += "After=network.target\n\n";
  text += "[Service]\n";
  text += "Type=notify\n";
  text += "NotifyAccess=main\n";
  text += "ExecStart=" + QuoteExecWord(settings.program.string()) + "\n";
  // The working directory is the folder that holds the program.
  text += "WorkingDirectory=" + QuoteExecWord(settings.program.parent_path().string()) + "\n";
  // The server stops within its stop time (30 s by default) plus 10 s.
  text += "TimeoutStopSec=45\n";
  // One descriptor per client connection: room for many more than the default.
  text += "LimitNOFILE=65536\n";
  // The embedded engine's lock files in a folder of the service's own (as in the
  // packaged unit), never in a temporary folder other users share.
  text += "RuntimeDirectory=vesk95\n";
  text += "RuntimeDirectoryMode=0750\n";
  text += "Environment=FIREBIRD_LOCK=/run/vesk95\n\n";
  text += "[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

void TSystemdServiceManager::Install(const TServiceSettings& settings) {
  const fs::path unit = UnitFile(settings.name);
  std::error_code ec;
  // An existing unit file stops installation before anything is written, so a second Install never
  // overwrites a unit.
  if (fs::exists(unit, ec)) throw EServiceError("The service " + settings.name + " is already installed (" + unit.string() + ").");
  // Folder errors are not checked here; a folder that could not be made shows up as the write
  // failure below.
  fs::create_directories(unit.parent_path(), ec);
  if (!WriteFileAtomically(unit, UnitText(settings)))
    throw EServiceError("Cannot write " + unit.string() + ".");

  const fs::path link = WantsLink(settings.name);
  fs::create_directories(link.parent_path(), ec);
  // Any earlier link is removed first, because create_symlink fails when the link path already
  // exists.
  fs::remove(link, ec);
  // The link target is the unit's path as seen from inside the root, not the path under FRoot.
  fs::create_symlink(fs::path(kUnitFolder) / (settings.name + ".service"), link, ec);
  // When enabling fails, the unit written above is removed, so a failed Install leaves no unit
  // behind.
  if (ec) {
    fs::remove(unit, ec);
    throw EServiceError("Cannot enable the service: " + link.string() + ".");
  }
}

bool TSystemdServiceManager::SetDescription(const std::string& name, const std::string& description) {
  const fs::path unit = UnitFile(name);
  std::string text;
  if (!ReadFile(unit, text)) return false;

  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line ends; every line gets "\n" back when the text is rebuilt.
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  const std::string entry = "Description=" + description;
  bool inUnit = false, done = false;
  // lines.size() marks that no [Unit] header has been seen.
  std::size_t unitHeader = lines.size();
  // The scan stops at the first Description= inside a [Unit] section; a Description= line in any
  // other section is left alone.
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    const std::string& line = lines[i];
    if (!line.empty() && line[0] == '[') {
      // Each section header resets inUnit, so only the lines between "[Unit]" and the next header
      // are matched.
      inUnit = line == "[Unit]";
      if (inUnit) unitHeader = i;
    } else if (inUnit && line.rfind("Description=", 0) == 0) {
      lines[i] = entry;
      done = true;
    }
  }
  // With no entry found, it goes right after the last [Unit] header seen: in UnitText output the
  // comment line comes first and "[Unit]" is at index 1, so the entry lands at index 2.
  if (!done) {
    if (unitHeader == lines.size()) {
      // A file with no [Unit] section gets one at the top, with a blank line before the existing
      // text.
      lines.insert(lines.begin(), {"[Unit]", entry, ""});
    } else {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(unitHeader) + 1, entry);
    }
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return WriteFileAtomically(unit, out);
}

void TSystemdServiceManager::Uninstall(const std::string& name) {
  const fs::path unit = UnitFile(name);
  std::error_code ec;
  if (!fs::exists(unit, ec)) throw EServiceError("The service " + name + " is not installed.");
  // A missing or unremovable enable link is not an error; only the unit file's removal has to
  // succeed.
  fs::remove(WantsLink(name), ec);
  // remove returns false when nothing was removed and sets ec when it fails, so either case
  // raises.
  if (!fs::remove(unit, ec) || ec) throw EServiceError("Cannot remove " + unit.string() + ".");
}

bool TSystemdServiceManager::Reload() {
  // Without systemd there is nothing to reload, which is reported as false.
  if (!SystemdRunning()) return false;
  return RunProgram(FSystemctl, {"daemon-reload"}).exitCode == 0;
}

bool TSystemdServiceManager::SystemShuttingDown() {
  if (!SystemdRunning()) return false;
  // Only the printed state is compared and the exit code is ignored, so any output other than
  // "stopping" means not shutting down.
  return Trimmed(RunProgram(FSystemctl, {"is-system-running"}).output) == "stopping";
}

// Uses the default root "/" and the program name "systemctl".
std::unique_ptr<TServiceManager> MakeSystemServiceManager() { return std::make_unique<TSystemdServiceManager>(); }

}  // namespace vesk95
