// Reading the server location file and the connection settings.
#include "service/server_location.h"

#include <fstream>
#include <system_error>

#include "base/path.h"
#include "base/text.h"
#include "platform/db/connection.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;

// The rest of line after its first `count` characters (UTF-16 code units, as
// the line's characters are counted).
std::string After(const std::string& line, std::size_t count) {
  // Characters are counted in UTF-16 units, so a key preceded by other text skips that text's
  // first characters, not the key.
  std::u16string text = Utf8ToUtf16(line);
  return count >= text.size() ? std::string() : Utf16ToUtf8(std::u16string_view(text).substr(count));
}

}  // namespace

std::string ProgramFolderText(const fs::path& programPath) {
  if (!programPath.has_parent_path()) return {};
  // The folder as written, with the separator that follows it.
  const std::string full = Utf8FromPath(programPath);
  std::string folder = Utf8FromPath(programPath.parent_path());
  // parent_path drops the separator: "/opt/app/vesk" gives "/opt/app", and full[8] restores "/".
  if (folder.size() < full.size() && (full[folder.size()] == '/' || full[folder.size()] == '\\'))
    folder += full[folder.size()];
  folder = TrimBlanks(folder);
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
    folder += static_cast<char>(fs::path::preferred_separator);
  return folder;
}

// Every byte up to 0x20 counts as blank; UTF-8 bytes of other characters are 0x80 or more and are
// kept.
std::string TrimBlanks(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

std::string WithFolderSeparator(const std::string& folder) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder;
  // "C:\DB" gets "\"; a folder with any "/" or none at all gets "/".
  const bool windowsFolder = folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos;
  return folder + (windowsFolder ? '\\' : '/');
}

TServerLocation ReadServerLocation(const std::string& AppPath) {
  TServerLocation location;
  const fs::path file = PathFromUtf8(AppPath) / kServerLocationFile;
  std::error_code ec;
  // An error while checking is taken as no file, so the embedded local database is used.
  if (!fs::exists(file, ec)) {
    location.serverip = "localhost";
    location.serverpath = WithFolderSeparator(TrimBlanks(AppPath + "DATA"));
    location.LocalHostDB = true;
    return location;
  }

  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::ios_base::failure("Cannot open file \"" + Utf8FromPath(file) + "\".");
  std::string host, folder;
  for (std::string line; std::getline(in, line);) {
    // Drops the CR of a CR LF ending before the value is taken.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("SERVERIP:") != std::string::npos) host = After(line, 9);
    if (line.find("SERVERPATH:") != std::string::npos) folder = After(line, 11);
  }
  if (in.bad()) throw std::ios_base::failure("Cannot read file \"" + Utf8FromPath(file) + "\".");

  // Both are checked after trimming, but serverip is stored as read, untrimmed.
  location.valid = !TrimBlanks(host).empty() && !TrimBlanks(folder).empty();
  location.serverip = host;
  location.serverpath = WithFolderSeparator(TrimBlanks(folder));
  return location;
}

std::string ClientLibraryPath(const std::string& AppPath, const std::string& configured) {
  if (!configured.empty()) return configured;
  std::error_code ec;
  // The first name that is a regular file in bin wins.
  for (const std::string& name : ClientLibraryFileNames()) {
    const fs::path candidate = PathFromUtf8(AppPath) / "bin" / name;
    if (fs::is_regular_file(candidate, ec)) return Utf8FromPath(candidate);
  }
  return DefaultClientLibraryPath();
}

std::string ServerLocationErrorMessage() {
  std::u16string text = Utf8ToUtf16(kServerLocationErrorText);
  // Padding counts UTF-16 units, matching how the message's characters are counted.
  if (text.size() < 40) text.append(40 - text.size(), u' ');
  return Utf16ToUtf8(text);
}

}  // namespace vesk95
