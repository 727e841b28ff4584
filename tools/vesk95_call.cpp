// vesk95-call: calls one remote function of a running server and prints the
// result. Exit codes: 0 success, 1 an error value, an HTTP status other than
// 200 or a network failure, 2 a bad command line.
#include <iostream>
#include <string>
#include <vector>

#include "base/text.h"
#include "tools/call_args.h"
#include "tools/call_values.h"
#include "tools/http_client.h"

using namespace vesk95;

int main(int argc, char** argv) {
  TCallCommand command;
  std::unique_ptr<TRtcFunctionInfo> call;
  TCallUrl url;
  // Anything thrown while reading the command line, the URL or building the call counts as a bad
  // command line and exits with 2.
  try {
    command = ParseCallCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (command.help) {
      std::cout << CallUsage();
      return 0;
    }
    url = ParseCallUrl(command.url);
    // The TLS options are set after ParseCallUrl, so they overwrite whatever it put in these
    // fields.
    url.cafile = command.cafile;
    url.insecure = command.insecure;
    call = BuildCall(command);
  } catch (const std::exception& e) {
    std::cerr << "vesk95-call: " << e.what() << "\n";
    return 2;
  }

  try {
    std::string body = EncodeValue(*call);
    if (command.compress) body = CompressFrame(body);
    std::string query;
    // The session goes out as the ID query parameter; with no session the query stays empty.
    if (!command.session.empty()) query = "ID=" + EncodeQueryValue(command.session);

    const THttpReply reply = SendHttp(url, query, body);
    const std::string newSession = reply.cookie("ID");
    // Prints the server's ID cookie only when it is set and differs from the one sent.
    if (!newSession.empty() && newSession != command.session) std::cerr << "Session: " << newSession << "\n";
    if (reply.status != 200) {
      std::cerr << "HTTP " << reply.status << " " << reply.reason << "\n";
      return 1;
    }

    int rc = 0;
    // An error value sets the exit code to 1 but does not stop later values from printing.
    for (const auto& value : DecodeResponseBody(reply.body)) {
      const TRtcValueObject* held = value->GetObject();
      if (held && held->GetType() == rtc_Exception) {
        const auto& e = static_cast<const TRtcExceptionValue&>(*held);
        std::cerr << "Error";
        // A zero code is left out, giving "Error: msg" instead of "Error 0: msg".
        if (e.ErrorCode() != 0) std::cerr << " " << e.ErrorCode();
        std::cerr << ": " << Utf16ToUtf8(e.ErrorMessage()) << "\n";
        rc = 1;
        continue;
      }
      PrintValue(std::cout, held);
    }
    return rc;
  } catch (const std::exception& e) {
    std::cerr << "vesk95-call: " << e.what() << "\n";
    return 1;
  }
}
