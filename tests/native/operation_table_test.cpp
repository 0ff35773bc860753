// The facilities' one operation table: what a handler returns is the call's answer, an unknown
// operation gets the bridge's text, and a handle argument is read with the standard texts.
#include "shell/operation_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/fake_context.hpp"

namespace shell {
namespace {

using testing::FakeContext;
using testing::TempDir;

class Marker final : public Resource {};
class OtherKind final : public Resource {};

// TableFacility covers each return shape a handler can have: an empty Status, an error Status, a
// Result with a value or an error, Bytes, a bare Json, a member function that answers by itself,
// and a static function that reads a handle.
class TableFacility final : public Facility {
 public:
  std::string_view name() const override { return "table"; }

  void invoke(Context& context, Invocation call) override {
    // The table is a function-local static, so it is built on the first invoke and shared by every
    // TableFacility. Member handlers still act on the calling object, because run is given *this.
    static const OperationTable<TableFacility> operations = {
        {"status-ok", [](Context&, const Invocation&) -> Status { return {}; }},
        {"status-error",
         [](Context&, const Invocation&) -> Status { return make_error("it failed"); }},
        {"result-value", [](Context&, const Invocation&) -> Result<int> { return 7; }},
        {"result-error",
         [](Context&, const Invocation&) -> Result<std::string> { return make_error("no text"); }},
        {"bytes",
         [](Context&, const Invocation&) -> Result<Bytes> {
           // A Bytes result stays Bytes in the reply instead of becoming Json, so the test reads
           // it with std::get<Bytes>.
           return Bytes{1, 2, 3};
         }},
        {"plain",
         [](Context&, const Invocation&) {
           return Json{{"a", 1}};
         }},
        {"answers-itself", &TableFacility::answers_itself},
        {"marker", &TableFacility::marker},
    };
    operations.run(*this, context, call);
  }

 private:
  // This handler answers through call.respond instead of returning a value. Because the count
  // lives on the facility, the first call answers 1 and the second answers 2.
  void answers_itself(Context&, const Invocation& call) {
    ++calls;
    call.respond.resolve(calls);
  }

  static Status marker(Context& context, const Invocation& call) {
    // resource_arg reads the "rid" argument and looks it up as a Marker. Its error text passes
    // through the returned Status unchanged.
    auto marker = resource_arg<Marker>(context, call);
    if (!marker) return marker.error();
    return {};
  }

  int calls = 0;
};

// json_of calls value() and std::get<Json>, so it assumes the call succeeded with a Json reply.
Json json_of(const Result<Reply>& reply) { return std::get<Json>(reply.value()); }

class OperationTableTest : public ::testing::Test {
 protected:
  // Args default to an empty object, so handlers that read no arguments still get an object.
  Result<Reply> call(const std::string& operation, Json args = Json::object()) {
    return context.call(facility, operation, std::move(args));
  }

  TempDir temp;
  // The granted names include table:missing, which has no table entry, so that call is permitted
  // and its refusal comes from the table lookup.
  FakeContext context{
      temp.path(),
      testing::grant_all({"table:status-ok", "table:status-error", "table:result-value",
                          "table:result-error", "table:bytes", "table:plain",
                          "table:answers-itself", "table:marker", "table:missing"})};
  // The facility comes after context, and members are built in declaration order.
  TableFacility facility;
};

TEST_F(OperationTableTest, AnswersWhatTheHandlerReturns) {
  // An empty Status answers JSON null.
  EXPECT_EQ(json_of(call("status-ok")), nullptr);
  EXPECT_EQ(json_of(call("result-value")), 7);
  EXPECT_EQ(json_of(call("plain")), (Json{{"a", 1}}));
  auto bytes = call("bytes");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::get<Bytes>(*bytes), (Bytes{1, 2, 3}));
  EXPECT_EQ(json_of(call("answers-itself")), 1);
  EXPECT_EQ(json_of(call("answers-itself")), 2);
}

TEST_F(OperationTableTest, RefusesWithTheHandlersTextOrTheUnknownOperationText) {
  EXPECT_EQ(call("status-error").message(), "it failed");
  EXPECT_EQ(call("result-error").message(), "no text");
  // The unknown-operation text has the form "Command <facility>:<operation> not found".
  EXPECT_EQ(call("missing").message(), "Command table:missing not found");
}

TEST_F(OperationTableTest, ReadsAHandleArgumentWithTheStandardTexts) {
  const ResourceId marker = context.resources().add(std::make_shared<Marker>());
  const ResourceId other = context.resources().add(std::make_shared<OtherKind>());
  EXPECT_TRUE(call("marker", {{"rid", marker}}));
  // A live handle of the wrong kind gets the same text as the unknown id 4242 below.
  EXPECT_EQ(call("marker", {{"rid", other}}).message(),
            "resource id " + std::to_string(other) + " is invalid");
  EXPECT_EQ(call("marker", {{"rid", 4242}}).message(), "resource id 4242 is invalid");
  EXPECT_EQ(call("marker").message(),
            "invalid args `rid` for command `table:marker`: command table:marker missing required "
            "key rid");
  // A string where an id is expected gets the same prefix as a missing key; only that prefix is
  // checked.
  EXPECT_THAT(call("marker", {{"rid", "seven"}}).message(),
              ::testing::StartsWith("invalid args `rid` for command `table:marker`: "));
}

}  // namespace
}  // namespace shell
