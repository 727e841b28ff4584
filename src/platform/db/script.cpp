// Database creation and the script runner.
#include "platform/db/script.h"

#include <ibase.h>

#include <cctype>

#include "platform/db/db_internal.h"
#include "platform/db/statement.h"

namespace vesk95 {
namespace {

// Matches the words in order, skipping whitespace before each and comparing the upper-cased text
// with the word, so the words must be given in upper case. Each match must end at whitespace or at
// the end of the text. For example, "set  term ^" matches {"SET", "TERM"}, and "COMMIT WORK"
// matches {"COMMIT"}.
bool StartsWithWordsCI(std::string_view text, std::initializer_list<std::string_view> words) {
  std::size_t at = 0;
  for (std::string_view w : words) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    // Since at never passes text.size(), this subtraction cannot wrap, and a text shorter than the
    // word fails here instead of reading past its end.
    if (text.size() - at < w.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(text[at + i])) != w[i]) return false;
    at += w.size();
    // The word must stop at a word boundary, so "COMMITTED" does not count as COMMIT and "SETTERM"
    // does not count as SET TERM.
    if (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) return false;
  }
  return true;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Scans the script one run at a time: quoted runs and block comments are copied whole, and line
// comments become one space. Only a terminator met outside these runs ends a statement, so a ";"
// inside a literal, a quoted identifier or a comment never splits one.
std::vector<std::string> SplitSqlScript(std::string_view s) {
  std::vector<std::string> out;
  std::string terminator = ";";
  std::string current;
  std::size_t i = 0;
  // Trims the collected text and drops it when empty, as between ";;". A SET TERM statement is
  // consumed here and never reaches out.
  auto flush = [&] {
    std::string statement = Trim(current);
    current.clear();
    if (statement.empty()) return;
    if (StartsWithWordsCI(statement, {"SET", "TERM"})) {
      // The first M of a SET TERM statement is the last letter of TERM, so rest starts with the
      // new terminator. For example, "SET TERM ^ ;" reaches here as "SET TERM ^" and sets the
      // terminator to "^". A later "SET TERM ; ^" arrives as "SET TERM ;" and restores ";".
      std::string rest = Trim(std::string_view(statement).substr(statement.find_first_of("Mm") + 1));
      const std::size_t space = rest.find_first_of(" \t\r\n");
      terminator = space == std::string::npos ? rest : rest.substr(0, space);
      return;
    }
    out.push_back(std::move(statement));
  };
  while (i < s.size()) {
    const char c = s[i];
    std::size_t end = i + 1;
    // A doubled quote stays inside the run, as in 'it''s'. An unclosed run takes the rest of the
    // script.
    if (c == '\'' || c == '"') {
      for (end = i + 1; end < s.size(); ++end)
        if (s[end] == c) {
          if (end + 1 < s.size() && s[end + 1] == c) { ++end; continue; }
          ++end;
          break;
        }
      if (end > s.size()) end = s.size();
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      // The newline itself is left to the next pass and kept. The space keeps the words on either
      // side of the comment from joining.
      end = s.find('\n', i);
      end = end == std::string_view::npos ? s.size() : end;
      current.push_back(' ');
      i = end;
      continue;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      // An unclosed block comment takes the rest of the script.
      end = s.find("*/", i + 2);
      end = end == std::string_view::npos ? s.size() : end + 2;
    } else if (s.compare(i, terminator.size(), terminator) == 0) {
      // This is reached only when c starts no quote or comment, and the terminator may be longer
      // than one character, as with "^^".
      i += terminator.size();
      flush();
      continue;
    }
    current.append(s.substr(i, end - i));
    i = end;
  }
  // The last statement needs no terminator.
  flush();
  return out;
}

void CreateDatabase(const TDbConnectionSettings& settings) {
  TDbConnection probe(settings);
  const std::string target = probe.connectionString();
  Firebird::IMaster* master = fbi::LoadClientLibrary(
      settings.clientLibrary.empty() ? DefaultClientLibraryPath() : settings.clientLibrary);
  fbi::Status status(master);
  fbi::FbPtr<Firebird::IProvider> provider{master->getDispatcher()};
  try {
    fbi::FbPtr<Firebird::IXpbBuilder> dpb{
        master->getUtilInterface()->getXpbBuilder(status.get(), Firebird::IXpbBuilder::DPB, nullptr, 0)};
    dpb->insertString(status.get(), isc_dpb_user_name, settings.userName.c_str());
    if (!settings.password.empty()) dpb->insertString(status.get(), isc_dpb_password, settings.password.c_str());
    dpb->insertString(status.get(), isc_dpb_lc_ctype, settings.charset.c_str());
    dpb->insertString(status.get(), isc_dpb_set_db_charset, "UTF8");
    dpb->insertInt(status.get(), isc_dpb_sql_dialect, settings.dialect);
    dpb->insertInt(status.get(), isc_dpb_page_size, 8192);
    fbi::FbPtr<Firebird::IAttachment> attachment{provider->createDatabase(
        status.get(), target.c_str(), dpb->getBufferLength(status.get()), dpb->getBuffer(status.get()))};
    attachment.finish([&](Firebird::IAttachment* a) { a->detach(status.get()); });
  } catch (const Firebird::FbException& e) {
    throw EDatabaseError(fbi::FormatStatus(master, e.getStatus()), fbi::FirstErrorCode(e.getStatus()),
                         fbi::IsNetworkError(e.getStatus()));
  }
}

void ExecuteSqlScript(TDbConnection& connection, std::string_view script) {
  for (const std::string& statement : SplitSqlScript(script)) {
    if (StartsWithWordsCI(statement, {"COMMIT"})) {
      connection.commit();
      continue;
    }
    TDbStatement command(&connection);
    command.setParamCheck(false);
    command.setSQL(std::string_view(statement));
    try {
      command.execute();
    } catch (const EDatabaseError& e) {
      const std::string firstLine = statement.substr(0, statement.find('\n'));
      throw EDatabaseError(std::string(e.what()) + "\nStatement: " + firstLine, e.errorCode(), e.networkError());
    }
  }
}

}  // namespace vesk95
