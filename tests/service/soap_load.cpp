// soap_load.cpp: quorvel_soap_load, a load generator that checks every answer. Each connection
// (one thread each, keep-alive) posts ConTempFah2Cel and ConTempCel2Fah calls with values of
// its own and compares every "return" with the value the formula gives, so that an answer
// meant for another request, a wrong value or a broken response counts as an error.
// Usage: quorvel_soap_load --port P [--connections N] [--seconds S] [--calls N] [--path TARGET]
// With --calls it stops after that many calls, or at the end of S seconds if that comes first.
// Prints one summary line; exit 0 only when there were answers and no error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Keeps a number of connections busy with SOAP calls until a deadline or a call limit and checks
// the number in each answer. main fills Options, starts one RunConnection thread per connection
// and joins them all before it reads Totals. A thread sends one request and reads its whole
// response before the next, so a connection never has two calls under way. Each thread owns its
// Connection; shared between them are the options, which are only read, and Totals, with atomic
// counters and a mutex for the error output.
struct Options {
  int port = 0;
  int connections = 64;
  double seconds = 3;
  long calls = 0;  // 0: as many as the seconds allow
  std::string path = "/bin/Quorvel.dll?Handler=Default";
};

// The counters overlap: a complete response with a wrong value counts both as an answer and as an
// error. calls is a ticket counter used only with --calls, and it ends above the limit because
// each thread that stops on it has drawn one ticket too many.
struct Totals {
  std::atomic<long> calls{0}, answers{0}, errors{0}, reconnects{0};
  std::mutex lock;
  // Guarded by lock, unlike the atomic counters above.
  int reported = 0;  // error descriptions printed so far

  // Can be called from every thread at once. The error is always counted.
  void Fail(const std::string& what) {
    ++errors;
    std::lock_guard<std::mutex> hold(lock);
    // The first ten descriptions are printed and later ones only counted, so a failing server does
    // not flood the output.
    if (reported++ < 10) std::fprintf(stderr, "error: %s\n", what.c_str());
  }
};

// The request the system's client writes, with `value` in place of 212.
std::string Envelope(const std::string& operation, const std::string& parameter, const std::string& value) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"><soap:Body "
         "soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><snp:" + operation +
         " xmlns:snp=\"urn:QuorvelService\"><" + parameter + ">" + value + "</" + parameter + "></snp:" +
         operation + "></soap:Body></soap:Envelope>";
}

// One socket with the bytes read from it but not yet used. It is not locked and belongs to a
// single thread.
class Connection {
 public:
  explicit Connection(int port) : port_(port) {}
  ~Connection() { Close(); }

  bool Open() {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // Ten seconds for each wait. A server that goes silent makes the call fail, where it would
    // otherwise hold the thread, and with it the join in main, indefinitely.
    timeval timeout{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int one = 1;
    // Sends small requests at once; otherwise waiting for acknowledgements could end up in the
    // measured rate.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bytes left from the old connection would be read as the start of the first answer on the new
    // one.
    buffer_.clear();
    return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // The -1 makes a second call harmless, which the destructor and Open rely on.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool open() const { return fd_ >= 0; }

  // send may take only part of the bytes, so the loop goes on from where it stopped.
  bool Send(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
      // and end the whole process instead of failing this one call.
      const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // One response framed by Content-Length. False (with `problem`) when it cannot be read.
  bool Receive(int* status, std::string* head, std::string* body, std::string* problem) {
    size_t end;
    // The buffer is searched before anything is read, because the last recv may already have
    // brought this head. `end` is where the blank line starts, and the head is kept with the line
    // end of its last field.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill(problem)) return false;
    *head = buffer_.substr(0, end + 2);
    *status = head->size() > 12 ? std::atoi(head->c_str() + 9) : 0;
    // Without a length the end of the body is unknown, so such a response is refused.
    const size_t length_at = FindHeader(*head, "content-length:");
    if (length_at == std::string::npos) {
      *problem = "response without Content-Length";
      return false;
    }
    // strtoul skips the blank after the colon and stops at the line end.
    const size_t length = std::strtoul(head->c_str() + length_at, nullptr, 10);
    // A response takes up the head, the four bytes "\r\n\r\n" and the body: with `end` at 100 and
    // a length of 50, 154 bytes must be there.
    while (buffer_.size() < end + 4 + length)
      if (!Fill(problem)) return false;
    *body = buffer_.substr(end + 4, length);
    // Removes just this response; bytes after it stay for the next call.
    buffer_.erase(0, end + 4 + length);
    return true;
  }

  // Returns the place right after the colon, or npos. The name must be given in lower case with
  // its colon. The leading line end ties it to the start of a field, so "x-content-length:" does
  // not match.
  static size_t FindHeader(const std::string& head, const std::string& lowerName) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The lower-case copy has the same length as the head, so a position found here is valid in
    // the original too.
    const size_t at = lower.find("\r\n" + lowerName);
    return at == std::string::npos ? at : at + 2 + lowerName.size();
  }

 private:
  // Adds what one recv delivers, which may be part of a response or more than one. Zero bytes mean
  // that the server closed the connection; a negative result also covers the timeout set in Open.
  bool Fill(std::string* problem) {
    char chunk[16384];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    *problem = n == 0 ? "connection closed before a complete response" : std::string("recv: ") + std::strerror(errno);
    return false;
  }

  const int port_;
  int fd_ = -1;
  std::string buffer_;
};

// The text of the first "return" element of `body`, or false.
bool ReturnText(const std::string& body, std::string* text) {
  // The tag is matched without its ">", so attributes such as a type may follow the name.
  const size_t start = body.find("<return");
  if (start == std::string::npos) return false;
  const size_t open_end = body.find('>', start);
  const size_t close = body.find("</return>", start);
  // In "<return</return>" the first ">" is that of the closing tag and lies behind `close`; the
  // length computed below would then wrap around.
  if (open_end == std::string::npos || close == std::string::npos || close < open_end) return false;
  *text = body.substr(open_end + 1, close - open_end - 1);
  return true;
}

// Runs in its own thread. The deadline is checked between calls only, so a call already sent is
// still read to its end.
void RunConnection(const Options& options, int id, Clock::time_point until, Totals* totals) {
  Connection connection(options.port);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(options.port) + "\r\n";
  for (long sequence = 0; Clock::now() < until; ++sequence) {
    // fetch_add returns the count before the addition: with --calls 3 the tickets 0, 1 and 2 go on
    // and ticket 3 ends its thread. A ticket is spent even if its call fails.
    if (options.calls > 0 && totals->calls.fetch_add(1) >= options.calls) return;
    if (!connection.open()) {
      if (!connection.Open()) {
        totals->Fail("connect failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (sequence > 0) ++totals->reconnects;
    }
    // Values differ per connection and per call: halves from -50000 to 50000.
    const long half = (id * 7919L + sequence * 104729L) % 200001L - 100000L;
    // A half is exact in binary, so no rounding enters here. For id 1 and sequence 2, 7919 +
    // 209458 = 217377 leaves 17376, so `half` is -82624 and the input -41312.
    const double input = static_cast<double>(half) / 2;
    const bool toCelsius = (sequence + id) % 2 == 0;
    // The result is compared exactly later on, so the order of the operations matters: another
    // order could round the last bit differently and count as an error. 212 gives 180 * 5 / 9 =
    // 100.
    const double expected = toCelsius ? (input - 32) * 5 / 9 : input * 9 / 5 + 32;
    char value[64];
    // Seventeen significant digits are enough to read back exactly the same double.
    std::snprintf(value, sizeof value, "%.17g", input);
    const std::string operation = toCelsius ? "ConTempFah2Cel" : "ConTempCel2Fah";
    const std::string body = Envelope(operation, toCelsius ? "dFahrenheit" : "dCelsius", value);
    const std::string request = "POST " + options.path + " HTTP/1.1\r\n" + host +
                                "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"#" + operation +
                                "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    int status = 0;
    std::string head, answer, problem, text;
    if (!connection.Send(request) || !connection.Receive(&status, &head, &answer, &problem)) {
      // Only Receive fills in `problem`, so an empty one means that Send failed. A failure noticed
      // after the deadline is not counted.
      if (Clock::now() < until) totals->Fail(operation + "(" + value + "): " + (problem.empty() ? "send failed" : problem));
      // After a failure it is unknown how much of an answer is still to come, so the connection
      // cannot be used again.
      connection.Close();
      continue;
    }
    ++totals->answers;
    if (status != 200 || !ReturnText(answer, &text)) {
      totals->Fail(operation + "(" + value + "): status " + std::to_string(status) + ": " + answer.substr(0, 300));
    } else if (char* end = nullptr; std::strtod(text.c_str(), &end) != expected || *end != '\0') {
      // Reached when the number differs or text follows it: in "100x" strtod stops at the x, and
      // *end is not the terminator.
      totals->Fail(operation + "(" + value + ") answered " + text);
    }
    const size_t connection_at = Connection::FindHeader(head, "connection:");
    // The server has announced that it will close. Closing here makes the next turn open a new
    // connection instead of sending into the old one.
    if (connection_at != std::string::npos && head.compare(connection_at, 6, " close") == 0) connection.Close();
  }
}

// Reads the arguments as pairs of name and value; an unknown name ends it at once.
bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--port") options->port = std::atoi(value);
    else if (name == "--connections") options->connections = std::atoi(value);
    else if (name == "--seconds") options->seconds = std::atof(value);
    else if (name == "--calls") options->calls = std::atol(value);
    else if (name == "--path") options->path = value;
    else return false;
  }
  // The program name plus whole pairs make argc odd, so an option without its value is refused
  // here, after the loop has passed over it. A port that is not a number becomes 0 through atoi
  // and fails the range check.
  return argc % 2 == 1 && options->port > 0 && options->connections > 0 && options->seconds > 0 &&
         options->calls >= 0;
}

}  // namespace

// Exit code 2 stands for wrong usage, apart from the 1 of a run with errors or without answers.
int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "Usage: %s --port P [--connections N] [--seconds S] [--calls N] [--path TARGET]\n", argv[0]);
    return 2;
  }
  Totals totals;
  const auto start = Clock::now();
  // Taken once for all threads, so they stop together however long starting them takes.
  const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  std::vector<std::thread> threads;
  for (int id = 0; id < options.connections; ++id)
    threads.emplace_back(RunConnection, std::cref(options), id, until, &totals);
  // The threads hold references to options and totals, which must not go out of scope before they
  // end.
  for (auto& thread : threads) thread.join();
  // Measured after the join, so calls finished past the deadline count with the time they took.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("connections %d seconds %.1f answers %ld errors %ld reconnects %ld requests/s %.0f\n",
              options.connections, seconds, totals.answers.load(), totals.errors.load(), totals.reconnects.load(),
              static_cast<double>(totals.answers.load()) / seconds);
  return totals.answers > 0 && totals.errors == 0 ? 0 : 1;
}
