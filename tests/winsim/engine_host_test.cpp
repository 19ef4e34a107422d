// The engine-script host of powershell.exe: the command grammar, parameter binding, the
// invocation log and the fixture directives, all through real powershell.exe children.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "engine_host.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "shell/powershell.h"
#include "support/test_machine.h"

namespace winsim {
namespace {

using quorvant::Json;
using quorvant::platform::CapturedOutput;
using quorvant::shell::ps_quote;

// Runs small engine scripts through real powershell.exe children and compares what the caller sees
// with what the host records. Five of the tests put directive lines such as out, param or env
// below this parameter block, write the result with script() and hand a call text to run(), which
// gives back the exit code and both streams. invocations() then reads engine-calls.log, which
// holds one JSON object per line. Records pile up in that log during a test, so the newest call is
// at the back.
constexpr std::string_view PARAMS = R"(# winsim-fixture
param(
    [Parameter(Mandatory = $true)]
    [ValidateSet('Detect', 'Latest')]
    [string]$Action,
    [string]$Vendor = 'none',
    [int]$Disk = 0,
    [long]$Size = 0,
    [switch]$DryRun
)
)";

class EngineHostTest : public quorvant::testing::MachineTest {
 protected:
  // Writes a script under the test's folder; returns its path.
  std::string script(const std::string& name, const std::string& body) {
    auto path = local_app_data() / "scripts" / name;
    write_text(path, body);
    return path.string();
  }
  // `env`: the variables the caller gives the script, as the program gives a job's settings.
  static CapturedOutput run(const std::string& text, std::vector<std::pair<std::string, std::string>> env = {}) {
    auto child = quorvant::shell::powershell_command(text);
    child.options.env = std::move(env);
    auto out = quorvant::platform::run_captured(child);
    // A failed start is recorded without stopping the test, since gtest's ASSERT macros cannot be
    // used in a function that returns a value. The caller then gets exit code -1, which matches
    // neither the 0 nor the 1 that the tests expect.
    EXPECT_TRUE(out) << out.error();
    return out.value_or(CapturedOutput{-1, {}, {}});
  }
  // Returns the records oldest first. Each record has to end in a newline, because the scan
  // resumes one character past it.
  std::vector<Json> invocations() const {
    std::vector<Json> out;
    std::string text = read_text(machine() / "engine-calls.log");
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      out.push_back(Json::parse(text.substr(pos, end - pos)));
      pos = end + 1;
    }
    return out;
  }
};

TEST_F(EngineHostTest, AcceptedTextsBindAsPowerShellWould) {
  std::string plain = script("echo.ps1", std::string(PARAMS) + "param Vendor\n");
  std::string cyrillic = script("Сценарий.ps1", std::string(PARAMS) + "param Vendor\n");
  const std::vector<std::pair<std::string, std::string>> given = {{"QUORVANT_TEST_VALUE", "из переменной"}};
  struct Case {
    std::string text;
    Json params;
    bool merge;
  };
  // The expected parameters hold the defaults of those left out, and numbers appear as strings.
  // The switch is present only when it was given. 8589934592 is 2^33, so Size has to bind as a
  // 64-bit number, and a $env: argument is logged as its reference, not as its value.
  const std::vector<Case> cases = {
      {"& " + ps_quote(plain) + " -Action Detect",
       {{"Action", "Detect"}, {"Vendor", "none"}, {"Disk", "0"}, {"Size", "0"}}, false},
      {"& " + ps_quote(plain) + " -action Latest -VENDOR 'amd' *>&1",
       {{"Action", "Latest"}, {"Vendor", "amd"}, {"Disk", "0"}, {"Size", "0"}}, true},
      {"& " + ps_quote(plain) + " -Action Detect -Disk 3 -Size 8589934592 -DryRun",
       {{"Action", "Detect"}, {"Vendor", "none"}, {"Disk", "3"}, {"Size", "8589934592"}, {"DryRun", true}}, false},
      {"& " + ps_quote(plain) + " -DryRun -Action Detect -Vendor $env:QUORVANT_TEST_VALUE *>&1",
       {{"Action", "Detect"}, {"Vendor", "$env:QUORVANT_TEST_VALUE"}, {"Disk", "0"}, {"Size", "0"}, {"DryRun", true}}, true},
      {"& " + ps_quote(cyrillic) + " -Action Detect -Vendor 'нвидиа'",
       {{"Action", "Detect"}, {"Vendor", "нвидиа"}, {"Disk", "0"}, {"Size", "0"}}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    auto out = run(cases[i].text, given);
    EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
    auto log = invocations();
    // One record per call: after the first case the log holds 1, after the fifth 5. This must be
    // fatal, as back() on an empty vector is undefined.
    ASSERT_EQ(log.size(), i + 1);
    // Bound parameters in any order: compare them as plain JSON objects.
    EXPECT_EQ(nlohmann::json::parse(log.back()["params"].dump()), nlohmann::json::parse(cases[i].params.dump()));
    EXPECT_EQ(log.back()["merge"], cases[i].merge);
    EXPECT_EQ(log.back()["text"], cases[i].text);
  }
  // The log kept the reference for this case, yet the script itself has to receive the variable's
  // value.
  EXPECT_EQ(run(cases[3].text, given).out, "из переменной\n");
}

// Each text departs from the accepted form in one way: a second statement, a pipe, no call
// operator, double quotes, an argument after the merge, a trailing space, and a doubled space. The
// script would print "ran", so empty output shows that its body was not reached.
TEST_F(EngineHostTest, RefusesTextsOutsideTheGrammar) {
  std::string path = ps_quote(script("echo.ps1", std::string(PARAMS) + "out ran\n"));
  for (const std::string& text : {
           "& " + path + " -Action Detect; Get-Date",
           "& " + path + " -Action Detect | Out-Null",
           path + " -Action Detect",
           "& " + path + " -Action \"Detect\"",
           "& " + path + " -Action Detect *>&1 -Vendor 'x'",
           "& " + path + " -Action Detect *>&1 ",
           "& " + path + " -Action Detect  -Vendor 'x'",
       }) {
    SCOPED_TRACE(text);
    auto out = run(text);
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "winsim: unsupported PowerShell script\n");
    EXPECT_EQ(out.out, "");
  }
  // A refused text leaves no record at all: after seven refusals the log file has not even been
  // created.
  EXPECT_FALSE(std::filesystem::exists(machine() / "engine-calls.log"));
}

TEST_F(EngineHostTest, ValuesComeOutAsTheyWentIn) {
  std::string path = ps_quote(script("echo.ps1", std::string(PARAMS) + "param Vendor\n"));
  // PowerShell also takes the curly quotes U+2018 to U+201B as single quotes, so ps_quote has to
  // keep them from ending the string. The last value looks like another parameter but must stay
  // one argument; split up, it would give Action twice.
  for (std::string value : {"it's", "a\u2018b", "a\u2019b", "a\u201Ab", "a\u201Bb", "''", "", "Кириллица",
                            "C:\\Drivers\\new folder\\", "x -Action Latest"}) {
    SCOPED_TRACE(value);
    auto out = run("& " + path + " -Action Detect -Vendor " + ps_quote(value));
    EXPECT_EQ(out.out, value + "\n");
    EXPECT_EQ(invocations().back()["params"]["Vendor"], value);
  }
}

TEST_F(EngineHostTest, BindingErrorsFailLikePowerShell) {
  std::string file = script("echo.ps1", std::string(PARAMS) + "out body ran\n");
  std::string path = ps_quote(file);
  struct Case {
    std::string params;
    std::string first_line;
  };
  // Each case breaks one binding rule. A switch takes no separate value, so 'yes' is left over as
  // a positional argument. The repeated Action is reported as a duplicate although its first value
  // is in lower case. 4294967296 is 2^32, too large for Int32, and gets the same wording as text
  // that is no number.
  const std::vector<Case> cases = {
      {" -Action Detect -Colour 'red'", "A parameter cannot be found that matches parameter name 'Colour'."},
      {" -Action Detect -Vendor",
       "Missing an argument for parameter 'Vendor'. Specify a parameter of type 'System.String' and try again."},
      {" -Action Detect -DryRun 'yes'", "A positional parameter cannot be found that accepts argument 'yes'."},
      {" -Action detect -Action Latest",
       "Cannot bind parameter because parameter 'Action' is specified more than once. To provide multiple values to "
       "parameters that can accept multiple values, use the array syntax. For example, \"-parameter "
       "value1,value2,value3\"."},
      {" -Action Install",
       "Cannot validate argument on parameter 'Action'. The argument \"Install\" does not belong to the set "
       "\"Detect,Latest\" specified by the ValidateSet attribute. Supply an argument that is in the set and then try "
       "the command again."},
      {" -Action Detect -Disk 'two'",
       "Cannot process argument transformation on parameter 'Disk'. Cannot convert value \"two\" to type "
       "\"System.Int32\". Error: \"Input string was not in a correct format.\""},
      {" -Action Detect -Disk 4294967296",
       "Cannot process argument transformation on parameter 'Disk'. Cannot convert value \"4294967296\" to type "
       "\"System.Int32\". Error: \"Input string was not in a correct format.\""},
      {" -Vendor 'amd'", "Cannot process command because of one or more missing mandatory parameters: Action."},
  };
  for (const auto& c : cases) {
    // With the merge the error text must arrive on standard output, without it on standard error,
    // and the other stream stays empty.
    for (bool merge : {true, false}) {
      SCOPED_TRACE(c.params + (merge ? " merged" : ""));
      auto out = run("& " + path + c.params + (merge ? " *>&1" : ""));
      EXPECT_EQ(out.exit_code, 1);
      const std::string& stream = merge ? out.out : out.err;
      // Only the first line is compared, up to the first CRLF. It starts with the script's full
      // path, so the message names the script and not the host.
      EXPECT_EQ(stream.substr(0, stream.find("\r\n")), file + " : " + c.first_line);
      EXPECT_EQ(merge ? out.err : out.out, "");
      // Binding comes before the body, so a call that fails to bind must not run a single
      // directive.
      EXPECT_EQ(stream.find("body ran"), std::string::npos);
    }
  }
}

TEST_F(EngineHostTest, ValuesOfProductVariablesAreNeverLogged) {
  // The value reaches the script by two routes, as an argument and through the env directive, so
  // it is printed twice. Both routes have to keep it out of the logs.
  std::string path = ps_quote(script("echo.ps1", std::string(PARAMS) + "param Vendor\nenv QUORVANT_SECRET_FOR_TEST\n"));
  auto out = run("& " + path + " -Action Detect -Vendor $env:QUORVANT_SECRET_FOR_TEST *>&1",
                 {{"QUORVANT_SECRET_FOR_TEST", "hunter2-пароль"}});
  EXPECT_EQ(out.out, "hunter2-пароль\nhunter2-пароль\n");
  std::string logs = read_text(machine() / "engine-calls.log") + quorvant::platform::read_call_log();
  // The search uses only the ASCII part of the value, which would still be found if the log wrote
  // the Cyrillic letters as escapes.
  EXPECT_EQ(logs.find("hunter2"), std::string::npos) << logs;
  auto names = invocations().back()["env"];
  // The variable's name is still recorded, so a test can tell what the caller passed on without
  // seeing the value.
  EXPECT_NE(std::find(names.begin(), names.end(), Json("QUORVANT_SECRET_FOR_TEST")), names.end()) << names;
}

TEST_F(EngineHostTest, ScriptsOutsideTheHouseStyleAreRefusedByLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"param(\n    [string]$A = \"x\"\n)\n", "line 3: "}, {"param(\n    [bool]$A\n)\n", "line 3: "},
      {"param(\n    [string] $A\n)\n", "line 3: "},     {"param([string]$A)\n", "line 2: "},
      {"param(\n    [string]$A,\n", "line 4: "}};
  for (const auto& [block, line] : cases) {
    SCOPED_TRACE(block);
    std::string path = ps_quote(script("style.ps1", "# winsim-fixture\n" + block));
    auto out = run("& " + path);
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_NE(out.err.find(line), std::string::npos) << out.err;
    EXPECT_EQ(out.out, "");
  }
}

TEST_F(EngineHostTest, EveryEngineScriptHasItsStandInAndAMissingOneIsNotFound) {
  for (std::string_view name : {"Gpu-Driver.ps1", "get-windowsiso.ps1", "Write-Usb.ps1", "Build-Image.ps1"})
    EXPECT_NE(engine_stand_in(name), nullptr) << name;
  EXPECT_EQ(engine_stand_in("Other.ps1"), nullptr);
  // The name is one that engine_stand_in knows, but this test never writes the file, so the call
  // must fail as an unknown command. The merge puts that error on standard output.
  auto missing = run("& " + ps_quote((local_app_data() / "scripts" / "Write-Usb.ps1").string()) + " *>&1");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.out.starts_with("& : The term ")) << missing.out;
}

}  // namespace
}  // namespace winsim
