// Command-line reading of vesk95-call.
#include "tools/call_args.h"

#include <algorithm>

namespace vesk95 {

namespace {

// One spelling accepted after the colon of a parameter, and the type it names.
struct TTypeName {
  std::string_view name;
  TCallArgType type;
};
// The spellings are lower case because ParseCallArgType lower-cases its input before searching.
// Several spellings share a type, and List has no entry, so a list can only be made with the []
// form.
constexpr TTypeName kTypeNames[] = {
    {"text", TCallArgType::Text},         {"string", TCallArgType::String},
    {"integer", TCallArgType::Integer},   {"int", TCallArgType::Integer},
    {"largeint", TCallArgType::LargeInt}, {"int64", TCallArgType::LargeInt},
    {"float", TCallArgType::Float},       {"currency", TCallArgType::Currency},
    {"datetime", TCallArgType::DateTime}, {"boolean", TCallArgType::Boolean},
    {"bool", TCallArgType::Boolean},      {"null", TCallArgType::Null},
};

// "pname[:type]=value" or "pname:null" into a list item; also used for a
// whole parameter "name[:type]=value".
void SplitTyped(std::string_view text, std::string& name, TCallScalar& scalar, std::string_view what) {
  // The first '=' ends the head, so a value may itself hold ':' and '='. For "N:integer=3" the
  // head is "N:integer", the name "N", the type Integer and the value "3". In "table=select ...
  // :M" the head has no colon, so the parameter stays Text.
  const std::size_t eq = text.find('=');
  std::string_view head = text.substr(0, eq);
  const std::size_t colon = head.find(':');
  name = std::string(head.substr(0, colon));
  if (name.empty()) throw ECallArgsError("Missing name in " + std::string(what) + " \"" + std::string(text) + "\"");
  scalar.type = colon == std::string_view::npos ? TCallArgType::Text : ParseCallArgType(head.substr(colon + 1));
  // A null needs no "=value", so it is handled before that check; any text after '=' is dropped
  // and the value is left empty.
  if (scalar.type == TCallArgType::Null) {
    scalar.value.clear();
    return;
  }
  if (eq == std::string_view::npos)
    throw ECallArgsError("Missing \"=value\" in " + std::string(what) + " \"" + std::string(text) + "\"");
  scalar.value = std::string(text.substr(eq + 1));
}

// Finds the argument of that name by a linear, case-sensitive search, or appends a new empty one.
// The arguments therefore keep the order of first mention, and a repeated name reaches the same
// entry.
TCallArg& ArgNamed(TCallCommand& cmd, const std::string& name) {
  auto it = std::find_if(cmd.args.begin(), cmd.args.end(), [&](const TCallArg& a) { return a.name == name; });
  if (it != cmd.args.end()) return *it;
  cmd.args.push_back(TCallArg{name, {}, {}});
  return cmd.args.back();
}

}  // namespace

TCallArgType ParseCallArgType(std::string_view name) {
  // Only ASCII A to Z are lowered, by adding 32, and every other byte stays as it is. So "INT"
  // matches, but any spelling with non-ASCII bytes fails.
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  for (const auto& t : kTypeNames)
    if (t.name == lower) return t.type;
  throw ECallArgsError("Unknown parameter type \"" + std::string(name) +
                       "\" (text, string, integer, largeint, float, currency, datetime, boolean, null)");
}

// Reads in three steps: options up to the first other argument, then the function name, then every
// later argument as a parameter. An option written after the function name is therefore read as a
// parameter.
TCallCommand ParseCallCommandLine(const std::vector<std::string>& args) {
  TCallCommand cmd;
  std::size_t i = 0;
  // Takes the next argument as the option's value and moves i onto it, so the loop's ++i then
  // skips it.
  auto optionValue = [&](const std::string& opt) -> std::string {
    if (i + 1 >= args.size()) throw ECallArgsError("Option " + opt + " needs a value");
    return args[++i];
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Help ends reading at once: later arguments are not checked and no function name is needed.
    if (a == "-h" || a == "--help") {
      cmd.help = true;
      return cmd;
    } else if (a == "--url" || a == "-u") {
      cmd.url = optionValue(a);
    } else if (a.rfind("--url=", 0) == 0) {
      cmd.url = a.substr(6);
    } else if (a == "--session" || a == "-s") {
      cmd.session = optionValue(a);
    } else if (a.rfind("--session=", 0) == 0) {
      cmd.session = a.substr(10);
    } else if (a == "--cafile") {
      cmd.cafile = optionValue(a);
    } else if (a.rfind("--cafile=", 0) == 0) {
      cmd.cafile = a.substr(9);
    } else if (a == "--insecure") {
      cmd.insecure = true;
    } else if (a == "--compress" || a == "-z") {
      cmd.compress = true;
    } else if (a == "--") {
      ++i;
      break;
    } else if (a.size() > 1 && a[0] == '-' && cmd.functionName.empty()) {
      throw ECallArgsError("Unknown option " + a);
    } else {
      break;
    }
  }
  if (i >= args.size()) throw ECallArgsError("No function name given (see --help)");
  cmd.functionName = args[i++];
  if (cmd.functionName.empty()) throw ECallArgsError("Empty function name");

  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An argument is a list element when "[]" comes before its first ':' or '='. In
    // "qpara[]=M=DV01" the brackets are at 5 and the '=' at 7, so it is a list element. In
    // "sql=x[]" the '=' at 3 comes first, so it stays a text parameter.
    const std::size_t brackets = a.find("[]");
    const std::size_t firstStop = a.find_first_of(":=");
    if (brackets != std::string::npos && (firstStop == std::string::npos || brackets < firstStop)) {
      const std::string name = a.substr(0, brackets);
      if (name.empty()) throw ECallArgsError("Missing list name in \"" + a + "\"");
      TCallArg& list = ArgNamed(cmd, name);
      // The first list mention turns the argument into a list. An existing scalar blocks this only
      // when its value is not empty, so an earlier "name=" or "name:null" is replaced.
      if (list.scalar.type != TCallArgType::List) {
        if (!list.items.empty() || !list.scalar.value.empty())
          throw ECallArgsError("Parameter \"" + name + "\" given both as a value and as a list");
        list.scalar = TCallScalar{TCallArgType::List, {}};
      }
      std::string_view rest = std::string_view(a).substr(brackets + 2);
      // A bare "name[]" only creates or keeps the list, which is how an empty list is given.
      if (rest.empty()) continue;
      if (rest[0] != '=') throw ECallArgsError("Expected \"=\" after \"" + name + "[]\" in \"" + a + "\"");
      TCallListItem item;
      // The text after "[]=" is read like a parameter: "M=DV01" gives pname "M" and a Text pvalue
      // "DV01".
      SplitTyped(rest.substr(1), item.pname, item.pvalue, "list element");
      list.items.push_back(std::move(item));
      continue;
    }
    std::string name;
    TCallScalar scalar;
    SplitTyped(a, name, scalar, "parameter");
    TCallArg& arg = ArgNamed(cmd, name);
    // A name that is already a list cannot take a scalar. A repeated scalar replaces the earlier
    // one and keeps the place of first mention.
    if (arg.scalar.type == TCallArgType::List) throw ECallArgsError("Parameter \"" + name + "\" given both as a list and as a value");
    arg.scalar = std::move(scalar);
  }
  return cmd;
}

std::string CallUsage() {
  return R"(Usage: vesk95-call [options] FUNCTION [PARAMETER ...]

Calls one remote function of the server and prints its result: a table as an
aligned table, records and arrays as an indented tree, other values plainly.
An error result is printed on standard error and the exit code is 1.

Options:
  -u, --url URL        server address (default http://127.0.0.1:8585/biolife)
  -s, --session ID     run inside a session: NEW opens one and prints its
                       identifier on standard error ("Session: ..."); an
                       identifier of 32 characters names an open session
                       (https://host:port/biolife for the TLS port)
  --cafile FILE        https: trust the certificates in FILE (PEM) instead
                       of the system's
  --insecure           https: do not check the server's certificate (a
                       self-signed test certificate); the connection is
                       encrypted but anyone in between could read it
  -z, --compress       send the request body compressed
  -h, --help           this text

Parameters:
  name=value               text
  name:TYPE=value          TYPE is text, string, integer, largeint, float,
                           currency, datetime (yyyy-mm-dd[ hh:nn:ss[.zzz]]),
                           boolean (true/false, 1/0, yes/no)
  name:null                null
  name[]=pname=value       append {pname, pvalue} to the parameter list "name"
  name[]=pname:TYPE=value  the same with a typed pvalue
  name[]                   an empty parameter list

Examples (the demo database):
  vesk95-call --session NEW Logon2 UName=admin MA_DV2=DV01 UPass=admin123
  vesk95-call select "table=select MA_DV2, TEN_DV2 from DMDV2 where MA_DV2 = :M" "qpara[]=M=DV01"
  vesk95-call multi_select "sql1=select * from DMDV2" "sql2=select * from USERS"
  vesk95-call runsql "table=update TS_KHAC set SO_LUONG = :N where MA_DV2 = :M and MA_TS0 = :T" \
              "qpara[]=N:integer=3" "qpara[]=M=DV01" "qpara[]=T:integer=1"
  vesk95-call getid seqname=GEN_TAISAN
  vesk95-call GETMAXTS MA_LTS=x LOAI_TS:integer=1 PMA_DV2=DV01
  vesk95-call ExecProc procname=SP_THEM_DV2 "qpara[]=MA_DV2=DV09" "qpara[]=TEN_DV2=Phòng Kế toán"
  vesk95-call --session 0123456789ABCDEF0123456789ABCDEF Logon Who=admin Action=ON
)";
}

}  // namespace vesk95
