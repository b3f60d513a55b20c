// Runs the built image_assembler in sample packages, with the real shell,
// shell utilities and ARM binutils.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/assembler/package_fixture.h"

namespace {

using namespace test_support;

process_result assemble(const std::string& cwd, const std::string& package,
                        const std::string& elf, const std::string& prefix,
                        const std::string& list) {
  return run_process({IMAGE_ASSEMBLER_PATH, package, elf, prefix, list}, cwd);
}

std::string set_file(const std::string& set, const std::string& file) {
  return set + " " + file + "\n";
}

std::vector<std::string> bin_files(const std::string& dir) {
  std::vector<std::string> bins;
  for (const auto& name : list_dir(dir))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0)
      bins.push_back(name);
  return bins;
}

std::string report(bool xip, bool psram) {
  std::string r = "sram  20000000 ~ 20000030\n";
  if (xip) r += "xip 08000000 ~ 08000010\n";
  if (psram) r += "psram a0000000 ~ a0000020\n";
  return r;
}

struct full_run_case {
  const char* name;
  const char* options;
  bool xip, psram;
  const char* set;
  size_t commands;
};

TEST(FullRun, RegionsAndModes) {
  const full_run_case cases[] = {
      {"all regions, DS RTC", "", true, true, "DS_RTC", 25},
      {"xip only, TL pin D17", "--no-psram --mode TL_AON_WAKEPIN_WAKEUP_D17",
       true, false, "D17_PA26", 22},
      {"psram only, TL UART", "--no-xip --mode TL_UART_WAKEUP", false, true,
       "TL_UART", 23},
      {"sram only, no mode", "--no-xip --no-psram --mode none", false, false,
       "NONE", 20},
      {"timer mode uses the NONE set", "--no-xip --mode DS_AON_TIMER_WAKEUP",
       false, true, "NONE", 23},
  };
  const std::string list = "/nonexistent/symbol_check_list";
  for (const full_run_case& c : cases) {
    SCOPED_TRACE(c.name);
    sample_package pkg;
    const std::string& elf = firmware(c.options);
    process_result r = assemble(pkg.dir.path, pkg.path, elf, "", list);

    std::vector<std::string> commands =
        expected_prepare_commands(sh_quoted(elf), "");
    std::vector<std::string> image =
        expected_image_commands("", c.xip, c.psram);
    std::vector<std::string> companion = expected_companion_commands(c.set);
    EXPECT_EQ(commands.size() + image.size() + companion.size(), c.commands);
    EXPECT_EQ(r.out, lines(commands) + list + "\n" + report(c.xip, c.psram) +
                         lines(image) + lines(companion));
    std::string err;
    if (!c.xip) err += cat_missing_message("xip_image2.p.bin");
    if (!c.psram) err += cat_missing_message("psram_2.p.bin");
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.exit_status, 0);

    const std::string km4 = expected_km4_image(c.xip, c.psram);
    EXPECT_EQ(read_file(pkg.path + "/km4_image2_all.bin"), km4);
    EXPECT_EQ(read_file(pkg.path + "/km0_km4_image2.bin"),
              set_file(c.set, "km0_image2_all.bin") + km4);
    for (const char* f :
         {"km0_boot_all.bin", "km4_boot_all.bin", "km0_image2_all.bin"}) {
      EXPECT_EQ(read_file(pkg.path + "/bsp/image/" + f), set_file(c.set, f));
      EXPECT_EQ(read_file(pkg.path + "/" + f), set_file(c.set, f));
    }
    EXPECT_TRUE(file_exists(pkg.path + "/application.asm"));
  }
}

TEST(FullRun, DirectoryPrefixIsQuotedInFrontOfEveryTool) {
  sample_package pkg;
  const std::string& elf = firmware();
  std::string nm = run_process({"/bin/sh", "-c", "command -v arm-none-eabi-nm"},
                               pkg.dir.path)
                       .out;
  std::string prefix = nm.substr(0, nm.rfind('/') + 1);
  process_result r = assemble(pkg.dir.path, pkg.path, elf, prefix, "none");
  EXPECT_EQ(
      r.out,
      lines(expected_prepare_commands(sh_quoted(elf), sh_quoted(prefix))) +
          "none\n" + report(true, true) +
          lines(expected_image_commands(sh_quoted(prefix), true, true)) +
          lines(expected_companion_commands("DS_RTC")));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(Refusal, ListedSymbolStopsTheRunAfterPreparation) {
  sample_package pkg;
  const std::string& elf =
      firmware("--symbol malloc_debug_hook --symbol other_bad");
  write_file(pkg.path + "/km4_image2_all.bin", "stale");
  write_file(pkg.path + "/km0_km4_image2.bin", "stale");
  std::string list = pkg.dir.path + "/check list";
  write_file(list,
             "\n  not_in_firmware Never shown\n"
             "malloc_debug Debug heap hooks must not ship\n"
             "other_bad Never shown either\n");
  process_result r = assemble(pkg.dir.path, pkg.path, elf, "", list);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out,
            lines(expected_prepare_commands(sh_quoted(elf), "")) + list + "\n");
  EXPECT_EQ(r.err, "\nERROR:  Debug heap hooks must not ship\n\n");
  EXPECT_EQ(bin_files(pkg.path),
            std::vector<std::string>{"imgtool_flashloader_vexmor.bin"});
}

TEST(Paths, RelativeElfAndListAreTakenInThePackageDirectory) {
  sample_package pkg;
  must_run("mkdir " + sh_quoted(pkg.path + "/fw") + " && cp " +
           sh_quoted(firmware()) + " " + sh_quoted(pkg.path + "/fw/"));
  write_file(pkg.path + "/fw/list",
             "DS_RTC_WAKEUP RTC wake-up is not allowed here\n");
  temp_dir elsewhere;
  process_result r =
      assemble(elsewhere.path, pkg.path, "fw/application.axf", "", "fw/list");
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out,
            lines(expected_prepare_commands("'fw/application.axf'", "")) +
                "fw/list\n");
  EXPECT_EQ(r.err, "\nERROR:  RTC wake-up is not allowed here\n\n");
  EXPECT_TRUE(list_dir(elsewhere.path).empty());
}

TEST(Paths, OddElfPathIsOneFileName) {
  sample_package pkg;
  std::string odd_dir = pkg.dir.path + "/my fw; touch pwned; it's";
  must_run("mkdir -p " + sh_quoted(odd_dir) + " && cp " +
           sh_quoted(firmware()) + " " + sh_quoted(odd_dir));
  std::string elf = odd_dir + "/application.axf";
  process_result r = assemble(pkg.dir.path, pkg.path, elf, "", "none");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "cp '" + pkg.dir.path +
                "/my fw; touch pwned; it'\\''s/application.axf' ./");
  EXPECT_EQ(read_file(pkg.path + "/application.axf"), read_file(firmware()));
  EXPECT_FALSE(file_exists(pkg.path + "/pwned"));
  EXPECT_FALSE(file_exists(pkg.dir.path + "/pwned"));
}

TEST(Failures, MissingPickStillRunsEveryCommandAndFails) {
  sample_package pkg;
  must_run("rm " + sh_quoted(pkg.path + "/tools/macos/pick"));
  const std::string& elf = firmware();
  process_result r = assemble(pkg.dir.path, pkg.path, elf, "", "none");
  EXPECT_EQ(r.out, lines(expected_prepare_commands(sh_quoted(elf), "")) +
                       "none\n" + report(true, true) +
                       lines(expected_image_commands("", true, true)) +
                       lines(expected_companion_commands("DS_RTC")));
  EXPECT_EQ(r.exit_status, 1);
  // Five pick passes and the join of their missing pieces.
  std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
  EXPECT_EQ(last,
            "ERROR: 6 of 25 commands failed; the first ended with exit status "
            "127: ./tools/macos/pick 536870912 536870960 ram_2.r.bin ram_2.bin "
            "raw\n");
}

TEST(Failures, WrongToolchainPrefix) {
  sample_package pkg;
  const std::string& elf = firmware();
  process_result r =
      assemble(pkg.dir.path, pkg.path, elf, "/nonexistent/", "none");
  EXPECT_EQ(r.out, lines(expected_prepare_commands(sh_quoted(elf),
                                                   "'/nonexistent/'")) +
                       "none\nsram   ~ \n" +
                       lines(expected_image_commands("'/nonexistent/'", false,
                                                     false, false)) +
                       lines(expected_companion_commands("NONE")));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("\nERROR: 4 of 20 commands failed; the first ended with "
                       "exit status 127: '/nonexistent/'arm-none-eabi-objdump"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\nERROR: the sram bounds __ram_image2_text_start__ and "
                       "__ram_image2_text_end__ were not found in "
                       "application.map\n"),
            std::string::npos)
      << r.err;
}

TEST(Failures, FirmwareWithoutSramSymbols) {
  sample_package pkg;
  const std::string& elf = firmware("--no-sram-symbols");
  process_result r = assemble(pkg.dir.path, pkg.path, elf, "", "none");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, lines(expected_prepare_commands(sh_quoted(elf), "")) +
                       "none\nsram   ~ \nxip 08000000 ~ 08000010\n"
                       "psram a0000000 ~ a0000020\n" +
                       lines(expected_image_commands("", true, true, false)) +
                       lines(expected_companion_commands("DS_RTC")));
  EXPECT_EQ(r.err,
            "ERROR: the sram bounds __ram_image2_text_start__ and "
            "__ram_image2_text_end__ were not found in application.map\n");
}

TEST(Failures, MissingCompanionSetIsAFailure) {
  sample_package pkg;
  must_run("rm -r " + sh_quoted(pkg.path + "/bsp/image/PMU_bins/DS_RTC"));
  write_file(pkg.path + "/bsp/image/km0_image2_all.bin", "old mode image\n");
  process_result r = assemble(pkg.dir.path, pkg.path, firmware(), "", "none");
  EXPECT_EQ(r.exit_status, 1);
  std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
  // Three copies from the missing set, then two copies of files that are
  // nowhere; the third copies the old image, which must not pass as success.
  EXPECT_EQ(
      last,
      "ERROR: 5 of 25 commands failed; the first ended with exit status 1: "
      "cp bsp/image/PMU_bins/DS_RTC/km0_boot_all.bin bsp/image\n");
  EXPECT_EQ(read_file(pkg.path + "/km0_image2_all.bin"), "old mode image\n");
}

TEST(Failures, InterruptedCommandStopsTheRun) {
  sample_package pkg;
  write_file(pkg.path + "/tools/macos/pick", "#!/bin/sh\nkill -INT $$\n");
  must_run("chmod +x " + sh_quoted(pkg.path + "/tools/macos/pick"));
  const std::string& elf = firmware();
  process_result r = assemble(pkg.dir.path, pkg.path, elf, "", "none");
  EXPECT_EQ(r.exit_status, 130);
  std::vector<std::string> image = expected_image_commands("", true, true);
  EXPECT_EQ(r.out, lines(expected_prepare_commands(sh_quoted(elf), "")) +
                       "none\n" + report(true, true) +
                       lines({image[0], image[1], image[2], image[3]}));
  EXPECT_EQ(
      r.err,
      "image_assembler: error: interrupted by signal 2 while running: "
      "./tools/macos/pick 536870912 536870960 ram_2.r.bin ram_2.bin raw\n");
}

TEST(Arguments, RefusedBeforeAnythingRuns) {
  sample_package pkg;
  write_file(pkg.dir.path + "/keep.bin", "keep");
  struct row {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string out = "";
  } rows[] = {
      {"three arguments",
       {pkg.path, firmware(), ""},
       2,
       "usage: image_assembler PACKAGE_DIR ELF_PATH TOOLCHAIN_PREFIX "
       "SYMBOL_CHECK_LIST\n"},
      {"end of line in the ELF path",
       {pkg.path, "a\nrm -rf x", "", "none"},
       2,
       "image_assembler: error: the ELF path holds an end of line\n"},
      {"end of line in the prefix",
       {pkg.path, firmware(), "x\n", "none"},
       2,
       "image_assembler: error: the toolchain prefix holds an end of line\n"},
      {"missing package directory",
       {pkg.dir.path + "/missing", firmware(), "", "none"},
       1,
       "image_assembler: error: cannot enter package directory '" +
           pkg.dir.path + "/missing': No such file or directory\n"},
      {"--help alone",
       {"--help"},
       0,
       "",
       "usage: image_assembler PACKAGE_DIR ELF_PATH TOOLCHAIN_PREFIX "
       "SYMBOL_CHECK_LIST\n"
       "       image_assembler --help | --version\n"
       "  PACKAGE_DIR        the package directory: every command runs there\n"
       "  ELF_PATH           the linked firmware, application.axf\n"
       "  TOOLCHAIN_PREFIX   put before arm-none-eabi-nm etc.; a directory "
       "ends with /\n"
       "  SYMBOL_CHECK_LIST  the symbols the firmware must not use, one a "
       "line\n"},
      {"--version alone", {"--version"}, 0, "", "image_assembler 0.1.0\n"},
      {"--version among others is a package directory",
       {"--version", firmware(), "", "none"},
       1,
       "image_assembler: error: cannot enter package directory '--version': "
       "No such file or directory\n"},
      {"--help and one more is too few",
       {"--help", pkg.path},
       2,
       "usage: image_assembler PACKAGE_DIR ELF_PATH TOOLCHAIN_PREFIX "
       "SYMBOL_CHECK_LIST\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> argv = {IMAGE_ASSEMBLER_PATH};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    process_result p = run_process(argv, pkg.dir.path);
    EXPECT_EQ(p.exit_status, r.status);
    EXPECT_EQ(p.out, r.out);
    EXPECT_EQ(p.err, r.err);
    EXPECT_TRUE(file_exists(pkg.dir.path + "/keep.bin"));
    EXPECT_FALSE(file_exists(pkg.path + "/application.axf"));
  }
}

}  // namespace
