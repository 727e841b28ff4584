// Where the database lives: the program folder and the server location file
// "server.txt" in it, and the connection settings that follow from them.
//
// The file holds lines "SERVERIP:" + host and "SERVERPATH:" + folder. A line
// containing a key anywhere (case-sensitive) sets its value to the rest of the
// line after the key's length in characters (9 and 11), whatever precedes the
// key; a later line wins. Without the file the database is "DATA/" beside the
// program, opened by the embedded engine.
#pragma once

#include <filesystem>
#include <string>

namespace vesk95 {

inline constexpr const char* kServerLocationFile = "server.txt";
inline constexpr const char* kDatabaseFileName = "MORVA.FDB";
inline constexpr const char* kServerLocationErrorTitle = "Chú ý";
inline constexpr const char* kServerLocationErrorText =
    "Thông tin về máy chủ sai, bạn phải lấy lại thông tin máy chủ từ SERVER";
inline constexpr const char* kServerLocationErrorButton = "&Quay ra";

struct TServerLocation {
  std::string serverip;    // host; "localhost" without the file
  std::string serverpath;  // folder on the host, ending in a folder separator
  bool LocalHostDB = false;
  bool valid = true;       // false: the file lacks a usable host or folder
};

// The program folder of programPath, ending in "/" (empty when the path has
// no folder).
std::string ProgramFolderText(const std::filesystem::path& programPath);

// Trims characters up to the blank (control characters and blanks) at both ends.
std::string TrimBlanks(const std::string& text);

// Reads AppPath + "server.txt" (UTF-8 text, lines ending in LF or CR LF).
// Raises std::ios_base::failure (or another std::exception) when the file
// exists but cannot be read; location then keeps the values read so far.
TServerLocation ReadServerLocation(const std::string& AppPath);

// Appends the folder separator unless folder ends in "/" or "\": "\" when the
// folder uses only "\" (a folder on a Windows database server), else "/".
std::string WithFolderSeparator(const std::string& folder);

// The client library: the configured path when not empty, else a library in
// AppPath + "bin/" (libfbclient.so.2 or libfbclient.so), else the Debian
// client library.
std::string ClientLibraryPath(const std::string& AppPath, const std::string& configured);

// The message of the server location error, padded with blanks to at least
// 40 characters.
std::string ServerLocationErrorMessage();

}  // namespace vesk95
