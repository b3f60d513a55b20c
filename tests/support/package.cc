#include "tests/support/package.h"

#include <csignal>
#include <memory>

namespace test_support {

const std::string& firmware(const std::string& options) {
  static temp_dir store;
  static std::map<std::string, std::string> built;
  auto it = built.find(options);
  if (it != built.end()) return it->second;
  std::string dir = store.path + "/fw" + std::to_string(built.size());
  must_run("mkdir -p " + sh_quoted(dir));
  std::string axf = dir + "/application.axf";
  must_run(sh_quoted(SAMPLE_DIR "/firmware/build-firmware") + " " +
           sh_quoted(axf) + " " + options);
  return built.emplace(options, axf).first->second;
}

sample_package::sample_package() : path(dir.path + "/package") {
  must_run(sh_quoted(SAMPLE_DIR "/make-package") + " " + sh_quoted(path) + " " +
           sh_quoted(SAMPLE_TOOLS_BIN));
}

std::string le32(std::uint32_t value) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
  return s;
}

const std::string sram_bytes =
    "RAM ENTRY TABLE.\x70\x47ram text code.ram data section";
const std::string xip_bytes = "\x70\x47xip text code.";
const std::string psram_bytes = "\x70\x47psram code ok.psram data bytes";

std::string expected_km4_image(bool xip, bool psram) {
  auto piece = [](std::uint32_t start, const std::string& bytes) {
    return le32(start) + le32(static_cast<std::uint32_t>(bytes.size())) + bytes;
  };
  std::string image;
  if (xip) image += piece(0x08000000u, xip_bytes);
  image += piece(0x20000000u, sram_bytes);
  if (psram) image += piece(0xa0000000u, psram_bytes);
  image.append((4096 - image.size() % 4096) % 4096, '\xff');
  return image;
}

const std::string removed_images =
    "image_assembler: removed the incomplete images km4_image2_all.bin and "
    "km0_km4_image2.bin\n";

void wrap_tool(const std::string& package, const std::string& tool,
               const std::string& before) {
  const std::string path = package + "/tools/macos/" + tool;
  must_run("mv " + sh_quoted(path) + " " + sh_quoted(path + ".real"));
  write_script(path, before + "exec \"$0.real\" \"$@\"\n");
}

std::string stop_line(const std::string& program, int sig,
                      const std::string& where) {
  const bool interrupt = sig == SIGINT || sig == SIGQUIT;
  return program + ": error: " + (interrupt ? "interrupted" : "stopped") +
         " by signal " + std::to_string(sig) + " " + where;
}

void wrap_pick(const std::string& package, const std::string& before) {
  wrap_tool(package, "pick", before);
}

std::string find_ancestor(const std::string& program) {
  // ps gives the name on Linux and the full path on macOS; past pid 1 there
  // is nothing more to look at, and an empty $p then names no process.
  return "p=$PPID; while [ \"${p:-0}\" -gt 1 ]; do c=$(ps -o comm= -p $p); "
         "[ \"${c##*/}\" = " +
         program +
         " ] && break; p=$(ps -o ppid= -p $p | tr -d ' '); done; "
         "[ \"${p:-0}\" -gt 1 ] || p=";
}

std::vector<std::string> bin_files(const std::string& dir) {
  std::vector<std::string> bins;
  for (const auto& name : list_dir(dir))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0)
      bins.push_back(name);
  return bins;
}

std::string cat_missing_message(const std::string& name) {
  temp_dir empty;
  return run_process({"/bin/sh", "-c", "cat " + name}, empty.path).err;
}

}  // namespace test_support

namespace test_support {

std::vector<std::string> expected_prepare_commands(
    const std::string& elf_quoted, const std::string& prefix_quoted) {
  return {
      "cp " + elf_quoted + " ./",
      "rm -f application.map",
      "rm -f application.asm",
      "rm -f *.bin",
      "cp tools/macos/image_tool/imgtool_flashloader_vexmor.bin ./",
      prefix_quoted +
          "arm-none-eabi-nm application.axf | sort > application.map",
      prefix_quoted +
          "arm-none-eabi-objdump -d application.axf > application.asm",
  };
}

std::vector<std::string> expected_image_commands(
    const std::string& prefix_quoted, bool xip, bool psram, bool sram_found) {
  const std::string sram = sram_found ? "536870912 536870960" : "0 0";
  std::vector<std::string> c;
  c.push_back(prefix_quoted +
              "arm-none-eabi-objcopy -j .ram_image2.entry -j .ram_image2.text "
              "-j .ram_image2.data -Obinary ./application.axf ./ram_2.r.bin");
  if (xip)
    c.push_back(prefix_quoted +
                "arm-none-eabi-objcopy -j .xip_image2.text -Obinary "
                "./application.axf ./xip_image2.bin");
  if (psram)
    c.push_back(
        prefix_quoted +
        "arm-none-eabi-objcopy -j .psram_image2.text -j "
        ".psram_image2.data -Obinary ./application.axf ./psram_2.r.bin");
  c.push_back("./tools/macos/pick " + sram + " ram_2.r.bin ram_2.bin raw");
  if (psram)
    c.push_back(
        "./tools/macos/pick 2684354560 2684354592 psram_2.r.bin psram_2.bin "
        "raw");
  c.push_back("./tools/macos/pick " + sram + " ram_2.bin ram_2.p.bin");
  if (xip)
    c.push_back(
        "./tools/macos/pick 134217728 134217744 xip_image2.bin "
        "xip_image2.p.bin");
  if (psram)
    c.push_back(
        "./tools/macos/pick 2684354560 2684354592 psram_2.bin psram_2.p.bin");
  c.push_back(
      "cat xip_image2.p.bin ram_2.p.bin psram_2.p.bin > km4_image2_all.bin");
  c.push_back("./tools/macos/pad km4_image2_all.bin 4096");
  return c;
}

std::vector<std::string> expected_companion_commands(const std::string& set) {
  std::vector<std::string> c = {"rm -f bsp/image*.bin"};
  const char* files[] = {"km0_boot_all.bin", "km4_boot_all.bin",
                         "km0_image2_all.bin"};
  for (const char* f : files)
    c.push_back("cp bsp/image/PMU_bins/" + set + "/" + f + " bsp/image");
  for (const char* f : files)
    c.push_back(std::string("cp bsp/image/") + f + " ./");
  c.push_back("cat km0_image2_all.bin km4_image2_all.bin > km0_km4_image2.bin");
  return c;
}

std::string expected_ranges(bool xip, bool psram) {
  std::string r = "sram  20000000 ~ 20000030\n";
  if (xip) r += "xip 08000000 ~ 08000010\n";
  if (psram) r += "psram a0000000 ~ a0000020\n";
  return r;
}

std::string lines(const std::vector<std::string>& list) {
  std::string s;
  for (const auto& l : list) s += l + "\n";
  return s;
}

}  // namespace test_support
