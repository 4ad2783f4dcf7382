// The outbox state: what the broker acknowledged of each run, in its file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "class/outbox_state.h"

namespace dravilo::classroom {
namespace {

class OutboxFile : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dravilo-envoi-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/" + OutboxState::kFileName;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file() const {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static Message ack_points(const std::string& run, uint64_t first, size_t n) {
    Message m;
    m.kind = Message::points;
    m.run = run;
    m.points_msg.first = first;
    m.points_msg.t.assign(n, 0.0);
    return m;
  }
  static Message ack(Message::Kind k, const std::string& run) {
    Message m;
    m.kind = k;
    m.run = run;
    return m;
  }
  std::string dir_, path_;
};

// Batches acknowledged out of order count only once the ones before them
// are; a batch acknowledged twice changes nothing; a run acknowledged
// whole leaves the file; everything survives a new start.
TEST_F(OutboxFile, AcknowledgementsAdvanceInOrderAndSurviveARestart) {
  {
    OutboxState s(path_);
    s.run_begun("r1000", "physique-2", "poste3", 0, 1000);
    s.run_begun("r2000", "physique-2", "poste3", 1, 0);
    s.acknowledged("physique-2", "poste3", ack(Message::begin, "r1000"));
    s.acknowledged("physique-2", "poste3", ack_points("r1000", 4, 4));  // ahead
    EXPECT_EQ(s.unsent("physique-2", "poste3")[0].acked, 0u);
    s.acknowledged("physique-2", "poste3", ack_points("r1000", 0, 4));
    s.acknowledged("physique-2", "poste3", ack_points("r1000", 0, 4));  // again
    EXPECT_EQ(s.unsent("physique-2", "poste3")[0].acked, 8u);
    // Another station's or class's acknowledgement is not this run's.
    s.acknowledged("physique-2", "poste4", ack_points("r1000", 8, 4));
    s.acknowledged("chimie", "poste3", ack_points("r1000", 8, 4));
    EXPECT_EQ(s.unsent("physique-2", "poste3")[0].acked, 8u);
    s.run_ended("r2000", 5, "complete", 2500);
    ASSERT_TRUE(s.flush(5000));
  }
  {
    OutboxState s(path_);
    std::vector<SentRun> runs = s.unsent("physique-2", "poste3");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].run, "r1000");  // oldest first
    EXPECT_TRUE(runs[0].begin_acked);
    EXPECT_EQ(runs[0].acked, 8u);
    EXPECT_FALSE(runs[0].ended);
    EXPECT_EQ(runs[1].run, "r2000");
    EXPECT_EQ(runs[1].kind, 1);
    EXPECT_EQ(runs[1].journal_start_ms, 2500);
    EXPECT_TRUE(runs[1].ended);
    EXPECT_EQ(runs[1].count, 5u);
    EXPECT_EQ(runs[1].reason, "complete");
    EXPECT_TRUE(s.unsent("physique-2", "poste4").empty());
    // r1000 ends with 8 points, all acknowledged: once its end is, it goes.
    s.run_ended("r1000", 8, "stopped", 1000);
    s.acknowledged("physique-2", "poste3", ack(Message::end, "r1000"));
    ASSERT_TRUE(s.flush(5000));
    EXPECT_EQ(file().find("r1000"), std::string::npos) << file();
    // An end acknowledged before all points are is not done.
    s.acknowledged("physique-2", "poste3", ack(Message::end, "r2000"));
    s.acknowledged("physique-2", "poste3", ack(Message::begin, "r2000"));
    ASSERT_EQ(s.unsent("physique-2", "poste3").size(), 1u);
    s.acknowledged("physique-2", "poste3", ack_points("r2000", 0, 5));
    EXPECT_TRUE(s.unsent("physique-2", "poste3").empty());
    ASSERT_TRUE(s.flush(5000));
    EXPECT_EQ(file(), "dravilo-envoi-classe 1\n");
  }
}

// A damaged line is left out, the others are read; a file of another
// version or without its header is empty.
TEST_F(OutboxFile, DamagedLinesAreLeftOut) {
  const std::string good = "r1 c a 0 1 1 4 0 0 stopped 0";
  struct Case {
    const char* line;
    bool read;
  } cases[] = {
      {"r2 c a 0 1 1 4 0 0 stopped 0", true},
      {"r2 c a 0 1 1 4 0 0 stopped", false},          // a field short
      {"r2 c a 0 1 1 4 0 0 stopped 0 extra", false},  // one too many
      {"r2 c a 9 1 1 4 0 0 stopped 0", false},        // no such kind
      {"r2 c a 0 1 2 4 0 0 stopped 0", false},        // a flag of 2
      {"r2 c a 0 1 1 -4 0 0 stopped 0", false},       // a negative count
      {"r2 c a 0 1 1 4 0 0 why 0", false},            // an unknown reason
      {"r/2 c a 0 1 1 4 0 0 stopped 0", false},       // not a topic name
      {"r1 c a 0 1 1 4 0 0 stopped 0", false},        // the same run twice
  };
  for (const Case& c : cases) {
    const std::vector<SentRun> runs =
        OutboxState::parse("dravilo-envoi-classe 1\n" + good + "\n" + c.line + "\n");
    ASSERT_GE(runs.size(), 1u) << c.line;
    EXPECT_EQ(runs.size(), c.read ? 2u : 1u) << c.line;
    EXPECT_EQ(runs[0].acked, 4u);
  }
  EXPECT_TRUE(OutboxState::parse("dravilo-envoi-classe 2\n" + good + "\n").empty());
  EXPECT_TRUE(OutboxState::parse(good + "\n").empty());
  // What text() writes, parse() reads back.
  std::vector<SentRun> runs = OutboxState::parse("dravilo-envoi-classe 1\n" + good + "\n");
  EXPECT_EQ(OutboxState::text(runs), "dravilo-envoi-classe 1\n" + good + "\n");
}

}  // namespace
}  // namespace dravilo::classroom
