// Request bodies for the load scripts, written as native code by the value
// classes themselves:
//   bench_body integer          the code of a lone Integer value (one line)
//   bench_body pk-select        the code of a "select" call reading one row of
//                               BENCH_ROWS by its key, as two lines: the code
//                               before the key's digits and the code after them
//   bench_body uid-update       the code of a "UID" call updating NAME of one
//                               row of BENCH_ROWS by its key ID, as one line in
//                               which the key's digits stand at every place
//                               the key goes (the marker 987654321)
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "values/dataset.h"
#include "values/function_info.h"
#include "values/value.h"

namespace {

using namespace vesk95;

constexpr std::int32_t kMarkerKey = 987654321;

int PrintInteger() {
  TRtcValue v;
  v.setAsInteger(12345);
  std::string code;
  v.to_Code(code);
  std::printf("%s\n", code.c_str());
  return 0;
}

int PrintPkSelect() {
  TRtcFunctionInfo call;
  call.setFunctionName(u"select");
  call.setAsText(u"table", u"select ID, NAME, CODE, AMOUNT, RATE, BORN, STAMP, QTY from BENCH_ROWS where ID = :ID");
  auto list = std::make_unique<TRtcArray>();
  auto item = std::make_unique<TRtcRecord>();
  item->setAsText(u"pname", u"ID");
  item->setAsInteger(u"pvalue", kMarkerKey);
  list->AppendObject(std::move(item));
  call.SetObject(u"qpara", std::move(list));
  std::string code;
  call.to_Code(code);
  const std::string marker = std::to_string(kMarkerKey);
  const std::size_t at = code.find(marker);
  if (at == std::string::npos || code.find(marker, at + 1) != std::string::npos ||
      code.find('\n') != std::string::npos) {
    std::fprintf(stderr, "the key does not occur exactly once in the call's code\n");
    return 1;
  }
  std::printf("%s\n%s\n", code.substr(0, at).c_str(), code.substr(at + marker.size()).c_str());
  return 0;
}

int PrintUidUpdate() {
  auto list = std::make_unique<TRtcArray>();
  TRtcArray* actions = list->NewArray(0);
  TRtcDataSet* rows = list->NewDataSet(1);
  rows->SetField(u"ID", ft_Integer);
  rows->SetField(u"NAME", ft_WideString, 40);
  actions->setAsInteger(0, rds_Update);
  for (const char16_t* name : {u"before", u"after"}) {
    rows->Append();
    rows->setAsInteger(u"ID", kMarkerKey);
    rows->setAsText(u"NAME", name);
  }
  TRtcFunctionInfo call;
  call.setFunctionName(u"UID");
  call.setAsText(u"table", u"BENCH_ROWS");
  call.SetObject(u"change_data", std::move(list));
  call.setAsText(u"KeyFields", u"ID");
  std::string code;
  call.to_Code(code);
  if (code.find(std::to_string(kMarkerKey)) == std::string::npos || code.find('\n') != std::string::npos) {
    std::fprintf(stderr, "the key does not occur in the call's code\n");
    return 1;
  }
  std::printf("%s\n", code.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "integer") == 0) return PrintInteger();
  if (argc == 2 && std::strcmp(argv[1], "pk-select") == 0) return PrintPkSelect();
  if (argc == 2 && std::strcmp(argv[1], "uid-update") == 0) return PrintUidUpdate();
  std::fprintf(stderr, "usage: bench_body integer | pk-select | uid-update\n");
  return 2;
}
