// Shared test support: every test case runs in a fresh temporary directory
// that becomes the current directory, and is removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qvtest {

// SetUp changes the current directory of the whole process, so cases cannot run side by side in
// one process. A derived fixture calls this SetUp first and this TearDown last.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X in place, so this must be a writable array,
    // and dir_ takes a copy because the array ends with SetUp.
    char tmpl[] = "/tmp/qvtest.XXXXXX";
    char* dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leave the directory before it is removed, so the next case starts from one that exists.
    std::filesystem::current_path(old_cwd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& Dir() const { return dir_; }
  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  std::filesystem::path old_cwd_;
};

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Waits for another process of the test to end, at most `seconds`: its exit
// status, or 128 + the signal that ended it (as a shell says). One that is
// still running then is killed, the answer is -1 and the test fails saying
// so, so that no test waits forever.
inline int WaitChild(pid_t pid, int seconds = 180) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "process " << pid << " was still running after " << seconds
                    << " s and was killed";
      return -1;
    }
    usleep(2000);
  }
}

// Reads one byte from a pipe, waiting at most `ms`: false after that, or at
// the pipe's end.
inline bool ReadByteWithin(int fd, char* c, int ms = 120000) {
  pollfd f{fd, POLLIN, 0};
  if (poll(&f, 1, ms) <= 0) return false;
  return read(fd, c, 1) == 1;
}

}  // namespace qvtest
