#include "tools/launchd-generator/generator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/systemd/job_state_files.h"
#include "platform/systemd/unit_name.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"

namespace launchd_generator {
namespace {

using test_support::scratch_directory_t;

std::string job_list_text(const std::string& label, const std::string& program,
                          const std::string& more = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>Label</key><string>" +
         label + "</string><key>ProgramArguments</key><array><string>" + program +
         "</string><string>--service</string></array>" + more + "</dict></plist>\n";
}

// The command's standard output and exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
    out += buffer;
  const int status = pipe ? ::pclose(pipe.release()) : -1;
  return {out, status};
}

class Generator : public testing::Test {
 protected:
  int generate(job_manager_t manager = job_manager_t::system) {
    return generate_units(manager, places_,
                          [this](std::string_view line) { journal_.emplace_back(line); });
  }
  std::string list_path(const std::string& name) { return places_.job_lists + "/" + name; }

  scratch_directory_t directory_;
  generator_places_t places_{directory_.path("lists"), directory_.path("state"),
                             directory_.path("out")};
  std::vector<std::string> journal_;
};

TEST_F(Generator, WritesUnitsAndBootLinksNeverOverAnExistingUnit) {
  directory_.add_file("lists/a.plist",
                      job_list_text("a", "/bin/true", "<key>RunAtLoad</key><true/>"));
  directory_.add_file("lists/b.plist", job_list_text("b", "/bin/true"));
  directory_.add_file("lists/c.plist", "not a list");
  directory_.add_file("lists/d.plist",
                      job_list_text("d", "/bin/true", "<key>RunAtLoad</key><true/>"));
  directory_.add_file("lists/notes.txt", job_list_text("e", "/bin/true"));
  directory_.add_file("out/b.service", "an administrator's unit\n");
  ::mkdir(places_.state_folder.c_str(), 0755);
  ASSERT_TRUE(
      platform::systemd::mark_unloaded(places_.state_folder, job_manager_t::system, "d.service"));
  ASSERT_TRUE(platform::systemd::write_open_files_limit(places_.state_folder, {4096, 8192}));

  EXPECT_EQ(generate(), 0);
  EXPECT_NE(test_support::read_text(directory_.path("out/a.service")).find("LimitNOFILE=4096:8192"),
            std::string::npos);
  char target[64] = {};
  ASSERT_GT(::readlink(directory_.path("out/multi-user.target.wants/a.service").c_str(), target,
                       sizeof target - 1),
            0);
  EXPECT_STREQ(target, "../a.service");
  EXPECT_EQ(test_support::read_text(directory_.path("out/b.service")), "an administrator's unit\n");
  EXPECT_EQ(test_support::mode_of(directory_.path("out/d.service")), 0u);
  EXPECT_EQ(test_support::mode_of(directory_.path("out/e.service")), 0u);
  ASSERT_EQ(journal_.size(), 2u);
  EXPECT_TRUE(journal_[0].starts_with(list_path("b.plist"))) << journal_[0];
  EXPECT_TRUE(journal_[1].starts_with(list_path("c.plist"))) << journal_[1];

  ASSERT_TRUE(platform::systemd::clear_unloaded_mark(places_.state_folder, job_manager_t::system,
                                                     "d.service"));
  journal_.clear();
  places_.output = directory_.path("user-out");
  ::mkdir(places_.output.c_str(), 0755);
  EXPECT_EQ(generate(job_manager_t::user), 0);
  EXPECT_GT(test_support::mode_of(directory_.path("user-out/default.target.wants/d.service")), 0u);
}

TEST_F(Generator, MissingListsFolderIsNoFailure) {
  ::mkdir(places_.output.c_str(), 0755);
  EXPECT_EQ(generate(), 0);
  EXPECT_TRUE(journal_.empty());
}

// systemd itself parses the unit: the executable it finds is the odd path, which must exist.
TEST_F(Generator, SystemdAcceptsAUnitWithAnOddProgramPath) {
  const std::string program = directory_.path("my app $HOME 100%/Velmora");
  ASSERT_TRUE(test_support::write_text(directory_.add_file("my app $HOME 100%/.keep"), ""));
  ASSERT_TRUE(test_support::write_text(program, "#!/bin/sh\n", 0755));
  directory_.add_file("lists/odd.plist",
                      job_list_text("com.corvantix.odd-job", program,
                                    "<key>WorkingDirectory</key><string>" +
                                        directory_.path("my app $HOME 100%") + "</string>"));
  ::mkdir(places_.output.c_str(), 0755);
  ASSERT_EQ(generate(), 0);
  const std::string unit = places_.output + "/com.corvantix.odd\\x2djob.service";
  ASSERT_GT(test_support::mode_of(unit), 0u);
  const auto [out, status] = run("systemd-analyze verify --man=no '" + unit + "' 2>&1");
  EXPECT_EQ(status, 0) << out;
}

TEST(UnitName, EscapesAsSystemdEscapeDoes) {
  for (const std::string label :
       {"com.corvantix.velmora_1.service", "a-b c/d", ".hidden", "tab\there", "ünï@x%y\\z"}) {
    std::string quoted = "'" + label + "'";
    const auto [out, status] = run("systemd-escape -- " + quoted);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(platform::systemd::job_unit_name(label), out.substr(0, out.size() - 1) + ".service")
        << label;
  }
  EXPECT_FALSE(platform::systemd::job_unit_name(""));
  EXPECT_FALSE(platform::systemd::job_unit_name(std::string(250, 'a')));
}

TEST(JobStateFiles, OpenFilesLimitReadsBackOnlyWhenSound) {
  scratch_directory_t directory;
  EXPECT_FALSE(platform::systemd::read_open_files_limit(directory.root()));
  ASSERT_TRUE(platform::systemd::write_open_files_limit(directory.root(), {65536, 1000000}));
  EXPECT_EQ(platform::systemd::read_open_files_limit(directory.root()),
            (platform::systemd::open_files_limit_t{65536, 1000000}));
  for (const char* bad : {"10 5\n", "10\n", "-1 5\n", "10 20 30\n", "10 x\n"}) {
    directory.add_file("maxfiles", bad);
    EXPECT_FALSE(platform::systemd::read_open_files_limit(directory.root())) << bad;
  }
}

}  // namespace
}  // namespace launchd_generator
