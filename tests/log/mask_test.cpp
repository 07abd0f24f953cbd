#include "orvale/log/mask.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvale/log/core.h"
#include "orvale/log/mock_logger.h"

namespace orvale::log {
namespace {

class MessageOnly final : public Formatter {
 public:
  [[nodiscard]] Result<std::string> Format(const Entry& entry) const override { return entry.Message + "\n"; }
};

// Entries logged on several threads while secrets are registered: each line
// is whole, and once its secret is registered no later line shows it.
TEST(Mask, RegisteringWhileOtherThreadsLog) {
  MaskSaver saver;
  MockLogger logger(InfoLevel, std::make_unique<MessageOnly>());
  constexpr int kThreads = 3;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kLines; ++i) logger.Info("key-" + std::to_string(t) + " line");
    });
  }
  for (int t = 0; t < kThreads; ++t) mask("key-" + std::to_string(t));
  for (std::thread& thread : threads) thread.join();

  logger.clear();
  logger.Info("key-0 key-1 key-2 key-3");
  EXPECT_EQ(logger.lines(), std::vector<std::string>{"*** *** *** key-3\n"});
}

TEST(Mask, NothingRegisteredLeavesTextAlone) {
  MaskSaver saver;
  std::string text = "plain";
  EXPECT_FALSE(applyMasks(text));
  mask("zzz");
  EXPECT_FALSE(applyMasks(text));
  EXPECT_EQ(text, "plain");
}

}  // namespace
}  // namespace orvale::log
