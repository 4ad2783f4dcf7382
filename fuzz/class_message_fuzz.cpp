// Any message on a class's topics, as a hostile station or a broken
// network could send it: a topic and a payload from the input, decoded and
// applied to a teacher's board, together with valid messages. Never a
// crash, and the board stays consistent: every run's columns as long as
// its times, never more points than its end says.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "class/board.h"
#include "class/message.h"

using namespace dravilo::classroom;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  ClassBoard board;
  // A valid run begun first, so that hostile batches have something to hit.
  RunBegin b{"acquisition", 0.05, 1, {{"P", "V"}}};
  board.apply(decode("c", encode_begin("c", "poste1", "r1", b).topic,
                     encode_begin("c", "poste1", "r1", b).payload));
  // The input: messages separated by NUL, each "topic\npayload"; a topic
  // of a single letter stands for a batch topic of the run above.
  size_t from = 0;
  while (from <= in.size()) {
    size_t end = in.find('\0', from);
    if (end == std::string::npos) end = in.size();
    const std::string msg = in.substr(from, end - from);
    const size_t nl = msg.find('\n');
    std::string topic = nl == std::string::npos ? msg : msg.substr(0, nl);
    const std::string payload = nl == std::string::npos ? "" : msg.substr(nl + 1);
    if (topic.size() == 1) topic = "dravilo/1/c/poste1/run/r1/points/" + std::to_string(topic[0] % 64);
    board.apply(decode("c", topic, payload));
    from = end + 1;
  }
  for (const auto& [account, station] : board.stations())
    for (const auto& [id, run] : station.runs) {
      for (const auto& col : run.y)
        if (col.size() != run.t.size()) abort();
      if (run.ended && run.t.size() > run.end.count) abort();
      // What the board's window and page draw of it stays within the run.
      for (size_t c = 0; c <= run.y.size(); ++c)
        if (thin_curve(run, c, 16).size() > std::min<size_t>(run.t.size(), 17)) abort();
    }
  // The page's text of whatever names came: always whole JSON.
  const std::string page = board_json(board, 16);
  if (page.empty() || page.front() != '[' || page.back() != ']') abort();
  return 0;
}
