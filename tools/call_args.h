// The command line of vesk95-call: options, the function name and its
// parameters with their types, read into a plain description of the call.
//
//   name=value              a text parameter
//   name:type=value         type: text, string, integer, largeint, float,
//                           currency, datetime, boolean
//   name:null               a null parameter
//   name[]=pname:type=value appends the record {pname, pvalue} to the parameter
//                           list "name" (an array); ":type" may be left out (text)
//   name[]                  makes "name" an empty parameter list
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"

namespace vesk95 {

VESK95_DECLARE_EXCEPTION(ECallArgsError, Exception);

enum class TCallArgType { Text, String, Integer, LargeInt, Float, Currency, DateTime, Boolean, Null, List };

// One typed scalar given on the command line; value is the text as typed (UTF-8).
struct TCallScalar {
  TCallArgType type = TCallArgType::Text;
  std::string value;
};

struct TCallListItem {
  std::string pname;
  TCallScalar pvalue;
};

struct TCallArg {
  std::string name;
  TCallScalar scalar;                 // when not a list
  std::vector<TCallListItem> items;   // when scalar.type == List
};

struct TCallCommand {
  std::string url = "http://127.0.0.1:8585/biolife";
  std::string session;        // empty: no session; "NEW" or an identifier
  bool compress = false;      // send the request body compressed
  std::string cafile;         // https: the certificates to trust (PEM); empty: the system's
  bool insecure = false;      // https: no check of the server's certificate
  bool help = false;
  std::string functionName;
  std::vector<TCallArg> args; // in first-mention order
};

// The type named on the command line; raises ECallArgsError for an unknown one.
TCallArgType ParseCallArgType(std::string_view name);

// Reads argv[1..]; raises ECallArgsError with a message fit for the user.
TCallCommand ParseCallCommandLine(const std::vector<std::string>& args);

// The --help text.
std::string CallUsage();

}  // namespace vesk95
