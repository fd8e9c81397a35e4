// The waveform cache's folder shared by compilations of several processes, each ended at any point:
// the folder within its bound, every entry named by the index, nothing left of a writer that died,
// and only the cache's own files removed when it is emptied.
#include "awg/wavefiles/CacheFolder.h"
#include "awg/wavefiles/CachedParser.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vexal::awg {
namespace {
namespace fs = std::filesystem;

/// What a cache folder holds: the samples its entry files hold (2 bytes each counted, as the limit
/// counts them), the entries no index names, and the files that are not the cache's index or entries.
struct FolderContent {
  uint64_t countedBytes = 0;
  std::vector<std::string> unnamedEntries;
  std::vector<std::string> otherFiles;
};

FolderContent contentOf(const fs::path& folder) {
  FolderContent content;
  // Listed before the index is read through a cache, whose opening removes what it does not name.
  std::vector<std::string> names;
  for (const auto& file : fs::directory_iterator(folder)) names.push_back(file.path().filename().string());
  const CachedParser probe(uint64_t{1} << 40, folder);  // the limit evicts nothing
  std::map<std::string, uint64_t> named;
  for (const auto& [key, entry] : probe.index()) named[probe.entryPath(key).filename().string()] = entry.size;
  for (const std::string& name : names) {
    if (name == "index") continue;
    if (!isCacheEntryName(name))
      content.otherFiles.push_back(name);
    else if (const auto entry = named.find(name); entry == named.end())
      content.unnamedEntries.push_back(name);
    else
      content.countedBytes += entry->second;
  }
  return content;
}

/// Samples of an entry, different for each (process, number) so that every entry has a key of its own.
std::vector<double> samplesOf(uint32_t process, uint32_t number, size_t count) {
  return std::vector<double>(count, (process * 100 + number) / 10000.0);
}

/// A child process that runs `action`; ended with _exit, so that nothing of the test's own runs in it.
pid_t startChild(const std::function<void()>& action) {
  const pid_t child = ::fork();
  if (child == 0) {
    action();
    ::_exit(0);
  }
  return child;
}

/// Waits for a child's end; whether it ended by itself without a failure.
bool endedWell(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Eight compilations at once, each storing entries into one folder that holds four: each process
// changes the index the others left, so that the folder keeps to its bound and its index names every
// entry file, with no other process left to tidy up after them.
TEST(CacheFolderTest, CompilationsSharingTheFolderKeepItWithinItsBound) {
  vexal::testing::TempDirectory dir;
  const fs::path folder = dir.path() / "cache";
  constexpr size_t samples = 1000;
  constexpr uint64_t limit = 4 * 2 * samples;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (uint32_t p = 0; p < 8; ++p)
    children.push_back(startChild([&, p] {
      ::close(start[1]);
      char go;
      [[maybe_unused]] const ssize_t n = ::read(start[0], &go, 1);  // all begin together
      for (uint32_t compilation = 0; compilation < 3; ++compilation) {
        CachedParser cache(limit, folder);
        for (uint32_t k = 0; k < 2; ++k) {
          const uint32_t number = 2 * compilation + k;
          cache.store("w.csv", {p, number, 1, 1, 1}, 1, {0}, 0, samplesOf(p, number, samples),
                      std::vector<uint8_t>(samples, 0));
        }
      }
    }));
  ::close(start[0]);
  ::close(start[1]);
  for (const pid_t child : children) EXPECT_TRUE(endedWell(child));
  const FolderContent content = contentOf(folder);
  EXPECT_LE(content.countedBytes, limit);
  EXPECT_EQ(content.unnamedEntries, std::vector<std::string>{});
  EXPECT_EQ(content.otherFiles, std::vector<std::string>{});
}

// A holder of the folder's lock that does not let it go (a process stopped in a debugger) delays a
// compilation by the wait limit once, however many entries it stores: each store waited the whole
// limit anew, a compilation of many wave files minutes.
TEST(CacheFolderTest, AHolderThatKeepsTheLockDelaysACompilationByTheWaitLimitOnce) {
  vexal::testing::TempDirectory dir;
  const fs::path folder = dir.path() / "cache";
  fs::create_directory(folder);
  const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  {
    CachedParser cache(uint64_t{1} << 30, folder);
    for (uint32_t number = 0; number < 4; ++number)
      cache.store("w.csv", {1, number, 1, 1, 1}, 1, {0}, 0, samplesOf(1, number, 100), std::vector<uint8_t>(100, 0));
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(held);
  // One wait and the little work besides; each wait of the five the compilation made before was the limit.
  EXPECT_LT(waited, std::chrono::milliseconds(2 * CacheFolderLock::waitLimitMilliseconds));
  EXPECT_EQ(contentOf(folder).unnamedEntries, std::vector<std::string>{});
}

// Compilations sharing the folder killed, each by a signal that ends a process, while they store
// entries (at every point a store passes through, over the rounds and the writers): the next
// compilation that opens the cache leaves the folder within its bound, its index naming every entry
// file, and nothing of a staged file.
TEST(CacheFolderTest, CompilationsKilledWhileTheyStoreLeaveNothingPastTheNextOpening) {
  vexal::testing::TempDirectory dir;
  const fs::path folder = dir.path() / "cache";
  // Large enough that a kill lands within the writing of an entry (written past the page cache).
  constexpr size_t samples = size_t{1} << 18;
  constexpr uint64_t limit = 3 * 2 * samples;
  constexpr uint32_t writers = 3;
  const int signals[] = {SIGINT, SIGTERM, SIGKILL};
  uint32_t killedWhileStaged = 0;
  for (uint32_t round = 0; round < 8; ++round) {
    int progress[writers][2];
    std::vector<pid_t> children;
    for (uint32_t w = 0; w < writers; ++w) {
      ASSERT_EQ(::pipe(progress[w]), 0);
      children.push_back(startChild([&, w] {
        ::close(progress[w][0]);
        CachedParser cache(limit, folder);
        for (uint32_t number = 0;; ++number) {
          cache.store("w.csv", {round, w, number, 2, 2}, 1, {0}, 0, samplesOf(round * writers + w, number, samples),
                      std::vector<uint8_t>(samples, 0));
          const char stored = 's';
          [[maybe_unused]] const ssize_t n = ::write(progress[w][1], &stored, 1);
        }
      }));
      ::close(progress[w][1]);
    }
    // Each killed after its first store, at a point of a later one that moves from round to round and
    // from writer to writer; in every other round the first is killed once a staged file appears, so
    // that the kill lands while an entry is written.
    for (uint32_t w = 0; w < writers; ++w) {
      char stored;
      ASSERT_EQ(::read(progress[w][0], &stored, 1), 1);
    }
    for (uint32_t w = 0; w < writers; ++w) {
      if (round % 2 == 0 && w == 0) {
        for (bool staged = false; !staged;)
          for (const auto& file : fs::directory_iterator(folder)) {
            const std::string name = file.path().filename().string();
            staged = staged || (name != "index" && !isCacheEntryName(name));
          }
        ++killedWhileStaged;
      } else {
        for (uint32_t spin = 0; spin < (round * writers + w) * 3000; ++spin) ::getppid();
      }
      ::kill(children[w], signals[(round + w) % 3]);
    }
    for (uint32_t w = 0; w < writers; ++w) {
      int status = 0;
      ::waitpid(children[w], &status, 0);
      ::close(progress[w][0]);
      EXPECT_TRUE(WIFSIGNALED(status)) << round << " " << w;
    }
    { const CachedParser next(limit, folder); }
    const FolderContent content = contentOf(folder);
    EXPECT_LE(content.countedBytes, limit) << round;
    EXPECT_EQ(content.unnamedEntries, std::vector<std::string>{}) << round;
    EXPECT_EQ(content.otherFiles, std::vector<std::string>{}) << round;
  }
  EXPECT_GT(killedWhileStaged, 0u);
}

// A staged file is removed only once its writer is gone: one that a live writer holds stays.
TEST(CacheFolderTest, AStagedFileIsRemovedOnlyWhenItsWriterIsGone) {
  vexal::testing::TempDirectory dir;
  const fs::path folder = dir.path();
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t writer = startChild([&] {
    const StagedCacheFile staged(folder);
    const char made = 'm';
    [[maybe_unused]] ssize_t n = ::write(ready[1], &made, 1);
    char go;
    n = ::read(release[0], &go, 1);
  });
  char made;
  ASSERT_EQ(::read(ready[0], &made, 1), 1);
  auto staged = [&] {
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(folder)) names.push_back(file.path().filename().string());
    return names;
  };
  ASSERT_EQ(staged().size(), 1u);
  ASSERT_TRUE(isStagedName(staged()[0]));
  removeLeftovers(folder);
  EXPECT_EQ(staged().size(), 1u) << "the file of a live writer was removed";
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  removeLeftovers(folder);
  EXPECT_EQ(staged(), std::vector<std::string>{});
  for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// Emptying a cache folder removes the cache's index, entries and what killed writers left, and
// nothing else: a user's files in it stay, and a file in the folder's place is not touched.
TEST(CacheFolderTest, EmptyingTheCacheRemovesOnlyTheCachesOwnFiles) {
  vexal::testing::TempDirectory dir;
  const fs::path folder = dir.path() / "cache";
  {
    CachedParser cache(1000, folder);
    cache.store("w.csv", {1, 2, 3, 4, 5}, 1, {0}, 0, {0.5}, {0});
  }
  vexal::testing::writeFile(folder / "notes.txt", "mine");
  vexal::testing::writeFile(folder / "csv-not-an-entry.wave", "mine");
  fs::create_directory(folder / "kept");
  const pid_t writer = startChild([&] {
    const StagedCacheFile staged(folder);
    ::kill(::getpid(), SIGKILL);
  });
  ::waitpid(writer, nullptr, 0);
  CachedParser::removeEntries(folder);
  std::set<std::string> left;
  for (const auto& file : fs::directory_iterator(folder)) left.insert(file.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"notes.txt", "csv-not-an-entry.wave", "kept"}));

  const fs::path file = dir.path() / "file";
  vexal::testing::writeFile(file, "a user's file named as the cache");
  CachedParser::removeEntries(file);
  EXPECT_EQ(vexal::testing::readFile(file), "a user's file named as the cache");
}

}  // namespace
}  // namespace vexal::awg
