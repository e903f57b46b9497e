#include "tools/launchd-generator/job_unit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"
#include "tests/tools/launchd-generator/unit_words.h"

namespace launchd_generator {
namespace {

using platform::property_list::plist_ptr_t;
using test_support::unit_setting;

std::string escaped_xml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out;
}

std::string program_arguments(const std::vector<std::string>& arguments) {
  std::string xml = "<key>ProgramArguments</key><array>";
  for (const auto& argument : arguments)
    xml += "<string>" + escaped_xml(argument) + "</string>";
  return xml + "</array>";
}

const std::string standard_program = program_arguments({"/opt/velmora/Velmora", "--service"});

plist_ptr_t job_list(const std::string& keys) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + keys +
      "</dict></plist>\n";
  return platform::property_list::parse(xml);
}

generated_unit_t generate(const std::string& keys, const generation_context_t& context = {}) {
  const auto list =
      job_list("<key>Label</key><string>com.corvantix.velmora.service</string>" + keys);
  return unit_for_job_list(list.get(), "/etc/jobs/com.corvantix.velmora.service.plist", context);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines)
    text += line + "\n";
  return text;
}

TEST(JobUnit, ArgumentsWithBlanksQuotesDollarsPercentsAndControlsReadBackWhole) {
  const std::vector<std::string> odd = {"a b",   "say \"hi\"",  "it's", "back\\slash",
                                        "$HOME", "${X}",        "100%", "%n",
                                        ";",     "line\nnext\t"};
  for (const std::string& program :
       {std::string("/opt/my app/Velmora"), std::string("/opt/$x %p/V")}) {
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), odd.begin(), odd.end());
    const auto generated = generate(program_arguments(arguments));
    ASSERT_TRUE(generated.unit) << joined(generated.messages);
    const auto command =
        test_support::read_exec_start(*unit_setting(generated.unit->text, "ExecStart"));
    ASSERT_TRUE(command) << generated.unit->text;
    EXPECT_EQ(command->path, program);
    EXPECT_EQ(command->argv, arguments);
  }
}

// systemd refuses quotes and backslashes in an executable path: a shell's exec runs it instead,
// and the program gets the arguments as launchd would give them.
TEST(JobUnit, ProgramPathWithQuotesRunsThroughTheShell) {
  test_support::scratch_directory_t directory;
  const std::string program = directory.path("it's \"odd\" $x.sh");
  const std::string record = directory.path("argv");
  ASSERT_TRUE(test_support::write_text(
      program, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + record + "'\n", 0755));
  const std::vector<std::string> arguments{program, "a \"b\"", "$c"};
  const auto generated = generate(program_arguments(arguments));
  ASSERT_TRUE(generated.unit) << joined(generated.messages);
  const auto command =
      test_support::read_exec_start(*unit_setting(generated.unit->text, "ExecStart"));
  ASSERT_TRUE(command) << generated.unit->text;
  EXPECT_EQ(command->path, "/bin/sh");

  auto words = command->argv;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(command->path.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(test_support::read_text(record), program + "|a \"b\"|$c|");
}

TEST(JobUnit, KeepAliveFormsGiveTheRestartSystemdCanExpress) {
  struct form_t {
    std::string keep_alive;
    std::optional<std::string> restart;
    bool noted;
  };
  const form_t forms[] = {
      {"<true/>", "always", false},
      {"<false/>", std::nullopt, false},
      {"<dict><key>SuccessfulExit</key><true/></dict>", "on-success", false},
      {"<dict><key>SuccessfulExit</key><false/></dict>", "on-failure", false},
      {"<dict><key>SuccessfulExit</key><false/><key>NetworkState</key><true/></dict>", "on-failure",
       true},
      {"<dict><key>SuccessfulExit</key><string>yes</string></dict>", std::nullopt, true},
      {"<string>always</string>", std::nullopt, true},
  };
  for (const auto& form : forms) {
    const auto generated = generate(standard_program + "<key>KeepAlive</key>" + form.keep_alive);
    ASSERT_TRUE(generated.unit) << form.keep_alive;
    EXPECT_EQ(unit_setting(generated.unit->text, "Restart"), form.restart) << form.keep_alive;
    EXPECT_EQ(!generated.messages.empty(), form.noted) << form.keep_alive;
  }
  const auto once =
      generate(standard_program + "<key>KeepAlive</key><true/><key>LaunchOnlyOnce</key><true/>");
  ASSERT_TRUE(once.unit);
  EXPECT_EQ(unit_setting(once.unit->text, "RemainAfterExit"), "yes");
  EXPECT_EQ(unit_setting(once.unit->text, "Restart"), std::nullopt);
  EXPECT_EQ(once.messages.size(), 1u);
}

TEST(JobUnit, WantedAtBootOnlyWhenRunAtLoadAndNeitherDisabledNorUnloaded) {
  const auto run = generate(standard_program + "<key>RunAtLoad</key><true/>");
  ASSERT_TRUE(run.unit);
  EXPECT_TRUE(run.unit->wanted_at_boot);
  EXPECT_EQ(run.unit->name, "com.corvantix.velmora.service.service");

  const auto idle = generate(standard_program + "<key>RunAtLoad</key><false/>");
  ASSERT_TRUE(idle.unit);
  EXPECT_FALSE(idle.unit->wanted_at_boot);

  EXPECT_FALSE(
      generate(standard_program + "<key>RunAtLoad</key><true/><key>Disabled</key><true/>").unit);
  generation_context_t unloaded;
  unloaded.unloaded_units = {"com.corvantix.velmora.service.service"};
  EXPECT_FALSE(generate(standard_program + "<key>RunAtLoad</key><true/>", unloaded).unit);
}

TEST(JobUnit, UnusableListsGiveALineAndNoUnit) {
  const std::string label = "<key>Label</key><string>job</string>";
  const std::pair<const char*, std::string> bad[] = {
      {"no label", standard_program},
      {"label not a text", "<key>Label</key><integer>7</integer>" + standard_program},
      {"no program", label},
      {"program not texts",
       label + "<key>ProgramArguments</key><array><integer>1</integer></array>"},
      {"relative program", label + program_arguments({"Velmora", "--service"})},
  };
  for (const auto& [what, keys] : bad) {
    const auto generated = unit_for_job_list(job_list(keys).get(), "/etc/jobs/job.plist", {});
    EXPECT_FALSE(generated.unit) << what;
    ASSERT_FALSE(generated.messages.empty()) << what;
    EXPECT_TRUE(generated.messages.front().starts_with("/etc/jobs/job.plist: ")) << what;
  }
  const auto unparsed = unit_for_job_list(nullptr, "/etc/jobs/job.plist", {});
  EXPECT_FALSE(unparsed.unit);
  EXPECT_EQ(unparsed.messages.size(), 1u);
}

TEST(JobUnit, UnhonouredKeysAreNotedAndLeftOut) {
  const auto generated = generate(
      standard_program +
      "<key>WorkingDirectory</key><string>relative/dir</string>"
      "<key>StartInterval</key><integer>60</integer><key>RunAtLoad</key><string>1</string>");
  ASSERT_TRUE(generated.unit);
  EXPECT_EQ(unit_setting(generated.unit->text, "WorkingDirectory"), std::nullopt);
  EXPECT_FALSE(generated.unit->wanted_at_boot);
  EXPECT_EQ(generated.messages.size(), 3u) << joined(generated.messages);
}

TEST(JobUnit, SettingsKeepTheirValues) {
  generation_context_t context;
  context.open_files_limit = platform::systemd::open_files_limit_t{65536, 1000000};
  const auto generated = generate(
      standard_program + "<key>WorkingDirectory</key><string>/opt/a b/100%</string>", context);
  ASSERT_TRUE(generated.unit);
  EXPECT_EQ(unit_setting(generated.unit->text, "WorkingDirectory"), "/opt/a b/100%%");
  EXPECT_EQ(unit_setting(generated.unit->text, "SourcePath"),
            "/etc/jobs/com.corvantix.velmora.service.plist");
  EXPECT_EQ(unit_setting(generated.unit->text, "LimitNOFILE"), "65536:1000000");
  EXPECT_EQ(unit_setting(generated.unit->text, "Type"), "exec");
}

}  // namespace
}  // namespace launchd_generator
