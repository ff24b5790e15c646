// The floor of the proxy benchmark: plain libcurl multi requests to the same loopback URL, the
// same number in flight, no proxy in between. Prints one JSON line:
//   {"requests":N,"seconds":S,"rps":R,"median_ms":M,"max_ms":X}
// With HELD_URL, HELD requests to it (that the server never answers) are on the wire first,
// their request sent, before the timing starts; they are still waiting when it ends.
//
//   bench_proxy_direct URL TOTAL IN_FLIGHT [HELD_URL HELD]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One request's state, reused for request after request. The easy handle holds raw pointers to the
// slot and its body, so a vector of slots must not reallocate while transfers run; both vectors
// get their full size up front.
struct Slot {
  CURL* easy = nullptr;
  Clock::time_point started;
  std::string body;
};

// Returning any count other than s * n would make libcurl abort the transfer with a write error.
size_t keep(char* d, size_t s, size_t n, void* user) {
  static_cast<std::string*>(user)->append(d, s * n);
  return s * n;
}

// The handle must be outside the multi here. The reset clears its options but keeps its live
// connections. libcurl copies the URL string but not the header list, which has to outlive every
// transfer.
void start(CURLM* multi, Slot& slot, const std::string& url, curl_slist* headers) {
  curl_easy_reset(slot.easy);
  slot.body.clear();
  curl_easy_setopt(slot.easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(slot.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(slot.easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(slot.easy, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(slot.easy, CURLOPT_WRITEDATA, &slot.body);
  curl_easy_setopt(slot.easy, CURLOPT_PRIVATE, &slot);
  slot.started = Clock::now();
  curl_multi_add_handle(multi, slot.easy);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s URL TOTAL IN_FLIGHT [HELD_URL HELD]\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const int total = std::atoi(argv[2]);
  const int in_flight = std::max(1, std::atoi(argv[3]));
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  // The same header lines the proxy sends, so both sides ask the server for the same work.
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "User-Agent: VelmoraTorvane/1.0");
  headers = curl_slist_append(headers, "Accept: application/json, */*");
  // A name with no value stops libcurl from sending that header by itself.
  headers = curl_slist_append(headers, "Expect:");

  std::vector<Slot> held(argc > 5 ? static_cast<std::size_t>(std::atoi(argv[5])) : 0);
  for (auto& h : held) {
    h.easy = curl_easy_init();
    start(multi, h, argv[4], headers);
  }
  // The request size stays 0 until libcurl has sent a request. With no held slots this is true at
  // once, so the loop below is skipped.
  auto all_sent = [&] {
    for (auto& h : held) {
      long bytes = 0;
      curl_easy_getinfo(h.easy, CURLINFO_REQUEST_SIZE, &bytes);
      if (bytes == 0) return false;
    }
    return true;
  };
  for (int running = 1; !all_sent();) {
    curl_multi_perform(multi, &running);
    curl_multi_poll(multi, nullptr, 0, 10, nullptr);
  }

  std::vector<Slot> slots(static_cast<std::size_t>(in_flight));
  for (auto& s : slots) s.easy = curl_easy_init();
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(total));
  int started = 0, failed = 0;
  const auto begin = Clock::now();
  for (auto& s : slots) {
    if (started >= total) break;
    start(multi, s, url, headers);
    ++started;
  }
  int running = 1;
  // Each completion adds either a latency or a failure. With TOTAL 100 and IN_FLIGHT 8, 8 requests
  // start above, the first 92 completions each start another, and the last 8 start none.
  while (static_cast<int>(latencies.size()) + failed < total) {
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // Handle and result are copied out first, because the message does not survive
      // curl_multi_remove_handle.
      CURL* easy = msg->easy_handle;
      const CURLcode rc = msg->data.result;
      Slot* slot = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &slot);
      curl_multi_remove_handle(multi, easy);
      // Held requests share this multi, and their slots lie outside this array.
      if (slot < slots.data() || slot >= slots.data() + slots.size()) {
        std::fprintf(stderr, "a held request ended\n");
        return 1;
      }
      // Only the transfer counts: an HTTP error status is still CURLE_OK.
      if (rc == CURLE_OK) {
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - slot->started).count());
      } else {
        ++failed;
      }
      if (started < total) {
        start(multi, *slot, url, headers);
        ++started;
      }
    }
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::sort(latencies.begin(), latencies.end());
  // For an even count this is the upper middle value: of 4 latencies, index 2, the third smallest.
  const double median = latencies.empty() ? 0 : latencies[latencies.size() / 2];
  const double longest = latencies.empty() ? 0 : latencies.back();
  std::printf(
      "{\"requests\":%zu,\"failed\":%d,\"seconds\":%.4f,\"rps\":%.1f,\"median_ms\":%.3f,"
      "\"max_ms\":%.3f}\n",
      latencies.size(), failed, seconds, latencies.size() / seconds, median, longest);
  // Held handles are still attached, whereas the timed ones were removed as they completed.
  for (auto& h : held) {
    curl_multi_remove_handle(multi, h.easy);
    curl_easy_cleanup(h.easy);
  }
  for (auto& s : slots) curl_easy_cleanup(s.easy);
  curl_slist_free_all(headers);
  curl_multi_cleanup(multi);
  return failed == 0 ? 0 : 1;
}
