// test_extension.cpp: a small extension for the server's end-to-end tests. The query's
// "case=" picks what it does; every case drives one part of the control block through a
// real connection and reports what it saw in its response body.
//
// Environment: QUORVEL_TEST_REFUSE=attach|version makes DllMain or GetExtensionVersion
// fail; QUORVEL_TEST_EVENTS=FILE gets one line per entry-point call of the life cycle.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/isapi/httpext.h"
#include "platform/win32/file.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/wait.h"

// C linkage keeps the plain names by which the server looks up the entry points, and default
// visibility keeps them exported even when the library is built with hidden symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Opens, appends and closes for each line, so an event is in the file when the call returns and no
// handle stays open when the module is unloaded. Without the variable, or when the file cannot be
// opened, the event is dropped silently.
void RecordEvent(const std::string& line) {
  const char* path = std::getenv("QUORVEL_TEST_EVENTS");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

bool Refuses(const char* what) {
  const char* refuse = std::getenv("QUORVEL_TEST_REFUSE");
  return refuse != nullptr && std::strcmp(refuse, what) == 0;
}

// The value of `name` in the query ("a=1&b=2"), or `fallback`.
std::string Param(EXTENSION_CONTROL_BLOCK* ecb, const std::string& name, const std::string& fallback = "") {
  // The first item with the name wins, and its value is returned as it stands, without decoding.
  // "a=" gives an empty string and not the fallback, which is for names that don't occur.
  const std::string query = ecb->lpszQueryString;
  size_t pos = 0;
  // For an empty query the loop runs once on an empty item, then `pos` becomes 1 and ends it.
  // After the last item `end` is the size, so `pos` steps past it in the same way.
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(pos, end - pos);
    // rfind with position 0 tests the start of the item alone, so "case" does not match inside
    // "showcase=1".
    if (item.rfind(name + "=", 0) == 0) return item.substr(name.size() + 1);
    pos = end + 1;
  }
  return fallback;
}

// `headers` must bring its own closing blank line; nothing is added here, which lets BadHeaders
// pass malformed blocks through unchanged. The block holds pointers into the caller's strings,
// which live until the call returns.
BOOL SendHeaders(EXTENSION_CONTROL_BLOCK* ecb, const char* status, const std::string& headers, BOOL keep) {
  HSE_SEND_HEADER_EX_INFO info{};
  info.pszStatus = status;
  info.cchStatus = static_cast<DWORD>(std::strlen(status));
  info.pszHeader = headers.c_str();
  info.cchHeader = static_cast<DWORD>(headers.size());
  info.fKeepConn = keep;
  return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr, nullptr);
}

// Meant for synchronous writes: `text` may be a temporary that is gone after the statement. The
// asynchronous case calls WriteClient itself with a buffer that lives longer.
BOOL Write(EXTENSION_CONTROL_BLOCK* ecb, const std::string& text, DWORD flags = HSE_IO_SYNC) {
  DWORD size = static_cast<DWORD>(text.size());
  return ecb->WriteClient(ecb->ConnID, const_cast<char*>(text.data()), &size, flags);
}

// A complete response with a length, on a connection that may stay open.
DWORD Reply(EXTENSION_CONTROL_BLOCK* ecb, const std::string& body, const char* status = "200 OK") {
  // The exact length tells the client where the body ends, without which the connection could not
  // be reused. The returned status serves callers that finish inside HttpExtensionProc; completion
  // callbacks ignore it and call EndSession.
  SendHeaders(ecb, status,
              "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", TRUE);
  Write(ecb, body);
  return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
}

// Finishes a session for which HSE_STATUS_PENDING was returned. The control block belongs to the
// server again afterwards, so callers make this their last use of `ecb`.
void EndSession(EXTENSION_CONTROL_BLOCK* ecb, DWORD statusWord = HSE_STATUS_SUCCESS) {
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, &statusWord, nullptr, nullptr);
}

// Reads a variable and checks the size protocol on the way: no buffer, one byte too few, then the
// exact size. Failures come back as text starting with "!", so they show up in the response in
// place of the value.
std::string Variable(EXTENSION_CONTROL_BLOCK* ecb, const std::string& name) {
  DWORD size = 0;
  BOOL ok = ecb->GetServerVariable(ecb->ConnID, const_cast<char*>(name.c_str()), nullptr, &size);
  if (ok || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return "!error=" + std::to_string(GetLastError());
  const DWORD needed = size;
  // The size counts the final NUL. "GET" must report 4, be refused with 3 bytes while still
  // reporting 4, and fit into 4 with the NUL at index 3.
  std::string small(needed - 1, '\0');  // one byte short must fail again with the same size
  size = needed - 1;
  ok = ecb->GetServerVariable(ecb->ConnID, const_cast<char*>(name.c_str()), small.data(), &size);
  // `size` is input and output: it went in as needed - 1 and must come back as the full size, or a
  // caller could not retry with it.
  if (ok || GetLastError() != ERROR_INSUFFICIENT_BUFFER || size != needed) return "!short-buffer-accepted";
  std::string value(needed, '\0');
  size = needed;
  ok = ecb->GetServerVariable(ecb->ConnID, const_cast<char*>(name.c_str()), value.data(), &size);
  if (!ok || size != needed || value[needed - 1] != '\0') return "!exact-buffer-refused";
  // Drops the terminator, which is part of the size but not of the value.
  value.resize(needed - 1);
  return value;
}

// Writes the block's fields as "name=value" lines. The text fields are turned into strings without
// a check, so the server has to supply a pointer for each, to an empty string when there is
// nothing to say.
DWORD ControlBlock(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string body;
  body += "cbSize=" + std::to_string(ecb->cbSize) + "\n";
  body += "dwVersion=" + std::to_string(ecb->dwVersion) + "\n";
  body += "dwHttpStatusCode=" + std::to_string(ecb->dwHttpStatusCode) + "\n";
  body += "method=" + std::string(ecb->lpszMethod) + "\n";
  body += "query=" + std::string(ecb->lpszQueryString) + "\n";
  body += "pathInfo=" + std::string(ecb->lpszPathInfo) + "\n";
  body += "pathTranslated=" + std::string(ecb->lpszPathTranslated) + "\n";
  body += "cbTotalBytes=" + std::to_string(ecb->cbTotalBytes) + "\n";
  body += "cbAvailable=" + std::to_string(ecb->cbAvailable) + "\n";
  body += "contentType=" + std::string(ecb->lpszContentType) + "\n";
  // Built from pointer and length because the body bytes need not end in a NUL; at most 16 are
  // shown to keep the answer short.
  body += "data=" + std::string(reinterpret_cast<char*>(ecb->lpbData), std::min<DWORD>(ecb->cbAvailable, 16)) + "\n";
  return Reply(ecb, body);
}

DWORD Variables(EXTENSION_CONTROL_BLOCK* ecb) {
  static const char* const kNames[] = {
      "ALL_HTTP", "ALL_RAW", "APPL_MD_PATH", "APPL_PHYSICAL_PATH", "AUTH_TYPE", "CONTENT_LENGTH",
      "CONTENT_TYPE", "GATEWAY_INTERFACE", "HTTPS", "INSTANCE_ID", "LOCAL_ADDR", "LOGON_USER", "PATH_INFO",
      "PATH_TRANSLATED", "QUERY_STRING", "REMOTE_ADDR", "REMOTE_HOST", "REMOTE_PORT", "REMOTE_USER",
      "REQUEST_METHOD", "SCRIPT_NAME", "SERVER_NAME", "SERVER_PORT", "SERVER_PORT_SECURE", "SERVER_PROTOCOL",
      "SERVER_SOFTWARE", "URL", "HTTP_X_TEST_HEADER", "HTTP_HOST", "NO_SUCH_VARIABLE"};
  std::string body;
  // A refused name adds its "!error=" line and the loop goes on, so one answer covers the whole
  // list.
  for (const char* name : kNames) body += std::string(name) + "=" + Variable(ecb, name) + "\n";
  // Data before any head: the server adds "200 OK" and frames the body itself.
  Write(ecb, body);
  return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
}

std::string ReadWholeBody(EXTENSION_CONTROL_BLOCK* ecb) {
  // The server has already read the first cbAvailable bytes; ReadClient continues after them, so
  // leaving them out would lose the start of the body.
  std::string body(reinterpret_cast<char*>(ecb->lpbData), ecb->cbAvailable);
  char buffer[8192];
  while (body.size() < ecb->cbTotalBytes) {
    DWORD size = sizeof buffer;
    // A failed read or an early end stops the loop, so the result can be shorter than
    // cbTotalBytes.
    if (!ecb->ReadClient(ecb->ConnID, buffer, &size) || size == 0) break;
    body.append(buffer, size);
  }
  return body;
}

DWORD Echo(EXTENSION_CONTROL_BLOCK* ecb) {
  const std::string body = ReadWholeBody(ecb);
  return Reply(ecb, body);
}

// Reads until a read gives 0 bytes, whatever cbTotalBytes says, then once more: the end stays
// the end. Answers what cbTotalBytes was, how the end behaved, and the body.
DWORD ReadToEnd(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string body(reinterpret_cast<char*>(ecb->lpbData), ecb->cbAvailable);
  char buffer[5000];
  for (;;) {
    DWORD size = sizeof buffer;
    if (!ecb->ReadClient(ecb->ConnID, buffer, &size)) return Reply(ecb, "read failed " + std::to_string(GetLastError()));
    if (size == 0) break;
    body.append(buffer, size);
  }
  // `size` was set to 0 by the last read and has to be the buffer's size again, or the repeated
  // read would ask for nothing and prove nothing.
  DWORD size = sizeof buffer;
  const bool stays = ecb->ReadClient(ecb->ConnID, buffer, &size) && size == 0;
  return Reply(ecb, std::to_string(ecb->cbTotalBytes) + (stays ? " end-stays " : " end-moved ") + body);
}

// The head first (without a length, so the body is chunked), then the whole request body back.
DWORD HeadThenEcho(EXTENSION_CONTROL_BLOCK* ecb) {
  // The head goes out before the rest of the request body is read, so the server has to cope with
  // a response that starts while the request may still be arriving.
  SendHeaders(ecb, "200 OK", "Content-Type: text/plain\r\n\r\n", TRUE);
  Write(ecb, ReadWholeBody(ecb));
  return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
}

// Asynchronous reads: each completion asks for the next piece until the body is complete.
struct AsyncRead {
  // Lives on the heap from the start of the session to its last callback. Buffer and size are
  // members because the server uses them after the call that started the read has returned.
  std::string body;
  char buffer[4096];
  DWORD size = 0;
};

void StartNextRead(EXTENSION_CONTROL_BLOCK* ecb, AsyncRead* state);

// The piece is added before the end is tested, so the last one counts. An error, an empty read or
// a full body finishes the session; otherwise the next read is started.
void OnReadComplete(EXTENSION_CONTROL_BLOCK* ecb, PVOID context, DWORD bytes, DWORD error) {
  auto* state = static_cast<AsyncRead*>(context);
  if (error == 0) state->body.append(state->buffer, bytes);
  if (error != 0 || bytes == 0 || state->body.size() >= ecb->cbTotalBytes) {
    // The order matters: the reply still needs the state, and the reply needs the session, which
    // ends last.
    Reply(ecb, "async-read " + std::to_string(state->body.size()) + " " + state->body);
    delete state;
    EndSession(ecb);
    return;
  }
  StartNextRead(ecb, state);
}

void StartNextRead(EXTENSION_CONTROL_BLOCK* ecb, AsyncRead* state) {
  state->size = sizeof state->buffer;
  DWORD flags = HSE_IO_ASYNC;
  // A refused read brings no completion, so the clean-up must happen here. After a successful
  // start nothing touches `state` again, because the completion may already have run on another
  // thread and deleted it.
  if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ASYNC_READ_CLIENT, state->buffer, &state->size, &flags)) {
    Reply(ecb, "async-read refused " + std::to_string(GetLastError()));
    delete state;
    EndSession(ecb);
  }
}

DWORD ReadAsynchronously(EXTENSION_CONTROL_BLOCK* ecb) {
  auto* state = new AsyncRead;
  state->body.assign(reinterpret_cast<char*>(ecb->lpbData), ecb->cbAvailable);
  // The callback has to be registered before the first read is started. The context pointer
  // travels in a parameter typed LPDWORD, hence the cast; it comes back as `context`.
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_IO_COMPLETION, reinterpret_cast<LPVOID>(&OnReadComplete),
                             nullptr, reinterpret_cast<LPDWORD>(state));
  if (state->body.size() >= ecb->cbTotalBytes) {
    // With the whole body at hand there is nothing to read, so the callback is called directly
    // with 0 bytes to reply and end the session. The return value is still "pending", as the end
    // was signalled separately.
    OnReadComplete(ecb, state, 0, 0);
    return HSE_STATUS_PENDING;
  }
  StartNextRead(ecb, state);
  return HSE_STATUS_PENDING;
}

// Asynchronous writes: "piece 1" ... "piece N", each started from the previous completion.
struct AsyncWrite {
  // `next` is the number of the piece to start next, so it is one ahead of the piece in flight.
  int next = 1;
  int count = 0;
  // Holds the bytes of the write in progress and must not change until its completion arrives.
  std::string piece;
  std::string errors;
};

void WriteNextPart(EXTENSION_CONTROL_BLOCK* ecb, AsyncWrite* state);

// Set while WriteClient runs on this thread: a completion must never arrive inside it.
thread_local bool t_in_write_client = false;

// With count 3, starting piece 3 leaves `next` at 4; its completion sees 4 > 3 and writes "done"
// with the collected errors, or "clean". Each completion must report the full size of its piece.
void OnWriteComplete(EXTENSION_CONTROL_BLOCK* ecb, PVOID context, DWORD bytes, DWORD error) {
  auto* state = static_cast<AsyncWrite*>(context);
  if (error != 0 || bytes != state->piece.size()) state->errors += "bad completion;";
  // The flag is per thread: a completion arriving on another thread while the first is still in
  // WriteClient reads its own false, whereas a nested call on the same thread reads true.
  if (t_in_write_client) state->errors += "completion inside WriteClient;";
  if (state->next > state->count) {
    Write(ecb, "done " + (state->errors.empty() ? std::string("clean") : state->errors) + "\n");
    delete state;
    EndSession(ecb);
    return;
  }
  WriteNextPart(ecb, state);
}

void WriteNextPart(EXTENSION_CONTROL_BLOCK* ecb, AsyncWrite* state) {
  // Overwriting the piece is allowed because this runs at the start or after the previous write
  // has completed.
  state->piece = "piece " + std::to_string(state->next++) + "\n";
  DWORD size = static_cast<DWORD>(state->piece.size());
  t_in_write_client = true;
  const BOOL started = ecb->WriteClient(ecb->ConnID, state->piece.data(), &size, HSE_IO_ASYNC);
  // The flag lies outside `state`, which the completion may have deleted by now on another thread.
  t_in_write_client = false;
  // No completion follows a refused write, so the state is freed and the session ended here, as an
  // error.
  if (!started) {
    delete state;
    EndSession(ecb, HSE_STATUS_ERROR);
  }
}

DWORD WriteAsynchronously(EXTENSION_CONTROL_BLOCK* ecb) {
  auto* state = new AsyncWrite;
  // The first piece is written before the count is looked at, so a count of 0 still produces
  // "piece 1".
  state->count = std::atoi(Param(ecb, "count", "3").c_str());
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_IO_COMPLETION, reinterpret_cast<LPVOID>(&OnWriteComplete),
                             nullptr, reinterpret_cast<LPDWORD>(state));
  SendHeaders(ecb, "200 OK", "Content-Type: text/plain\r\n\r\n", TRUE);
  WriteNextPart(ecb, state);
  return HSE_STATUS_PENDING;
}

// The session ends later, on a thread of the extension's own.
DWORD EndLater(EXTENSION_CONTROL_BLOCK* ecb) {
  // The parameters are read before the thread starts and are copied into it, leaving the control
  // block as the one thing it shares with the server. That stays valid until EndSession because
  // the function returns "pending".
  const int status = std::atoi(Param(ecb, "status", "0").c_str());
  const bool write = Param(ecb, "write", "1") == "1";
  std::thread([ecb, status, write] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Set before anything is written, so the status is in place when the response begins.
    if (status != 0) ecb->dwHttpStatusCode = static_cast<DWORD>(status);
    if (write) Write(ecb, "late answer\n");
    // A status of 400 or more is reported as a failed session, any other, including the default 0,
    // as a success.
    EndSession(ecb, status >= 400 ? HSE_STATUS_ERROR : HSE_STATUS_SUCCESS);
  }).detach();
  return HSE_STATUS_PENDING;
}

DWORD StatusOnly(EXTENSION_CONTROL_BLOCK* ecb) {
  // Nothing is written, so the status in the control block is all the server has to answer with.
  // "keep" selects whether the connection may stay open.
  ecb->dwHttpStatusCode = static_cast<DWORD>(std::atoi(Param(ecb, "status", "204").c_str()));
  return Param(ecb, "keep", "1") == "1" ? HSE_STATUS_SUCCESS_AND_KEEP_CONN : HSE_STATUS_SUCCESS;
}

DWORD BadHeaders(EXTENSION_CONTROL_BLOCK* ecb) {
  // One defect per block: a bare LF, a bare CR, a line without a colon, bytes after the blank
  // line, and an empty name.
  static const char* const kBlocks[] = {"X-A: 1\nX-B: 2\r\n\r\n", "X-A: 1\rX-B: 2\r\n\r\n", "no colon here\r\n\r\n",
                                        "X-A: 1\r\n\r\nbody after the head", ": empty name\r\n\r\n"};
  std::string body;
  for (const char* block : kBlocks) {
    // Cleared before each attempt so that the number reported belongs to this call and not to an
    // earlier one.
    SetLastError(0);
    const BOOL ok = SendHeaders(ecb, "200 OK", block, TRUE);
    body += (ok ? "accepted " : "refused ") + std::to_string(GetLastError()) + "\n";
  }
  SetLastError(0);
  // The headers are empty and the length 10 matches "20x Broken", which leaves the letter in the
  // status code as the one thing to object to.
  HSE_SEND_HEADER_EX_INFO bad_status{"20x Broken", "", 10, 0, TRUE};
  const BOOL ok = ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &bad_status, nullptr, nullptr);
  body += (ok ? "accepted " : "refused ") + std::to_string(GetLastError()) + "\n";
  // Works as a normal answer as long as the attempts above were refused and no head has gone out
  // yet.
  return Reply(ecb, body);
}

DWORD CustomHeaders(EXTENSION_CONTROL_BLOCK* ecb) {
  const BOOL keep = Param(ecb, "keep", "1") == "1";
  const std::string length = Param(ecb, "length");
  std::string headers = "Content-Type: text/plain\r\nX-Test: yes\r\n";
  // The announced length is whatever the query says and is not tied to the body's size, so a test
  // can announce more or less than is written.
  if (!length.empty()) headers += "Content-Length: " + length + "\r\n";
  SendHeaders(ecb, "201 Created", headers + "\r\n", keep);
  Write(ecb, Param(ecb, "body", "created"));
  // Tries a second head when the first one and the body are already on their way, and reports the
  // outcome in the body itself.
  if (Param(ecb, "again") == "1") {
    SetLastError(0);
    const BOOL second = SendHeaders(ecb, "200 OK", "", TRUE);
    Write(ecb, second ? " second-accepted" : " second-refused");
  }
  return Param(ecb, "result") == "success" ? HSE_STATUS_SUCCESS : HSE_STATUS_SUCCESS_AND_KEEP_CONN;
}

DWORD Redirect(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string url = Param(ecb, "to", "/elsewhere?x=1");
  DWORD size = static_cast<DWORD>(url.size());
  if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, url.data(), &size, nullptr))
    return Reply(ecb, "redirect refused " + std::to_string(GetLastError()));
  return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
}

// The file and the buffers of one transmission; an asynchronous one lives until its completion.
struct Transmission {
  // The invalid value marks "no file yet", so the destructor does not close a handle that was
  // never opened.
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string head, tail;
  int endAfterMs = 0;  // the session ends this long after the completion, on a thread of its own
  ~Transmission() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

void OnTransmitted(EXTENSION_CONTROL_BLOCK* ecb, PVOID context, DWORD bytes, DWORD error) {
  // Copied out first, because the next line frees the object. Deleting it closes the file before
  // the session ends.
  const int endAfterMs = static_cast<Transmission*>(context)->endAfterMs;
  delete static_cast<Transmission*>(context);
  RecordEvent("transmitted " + std::to_string(bytes) + " " + std::to_string(error));
  if (endAfterMs == 0) return EndSession(ecb);
  // Captures plain values, as the transmission is gone by the time the thread wakes. The gap lets
  // a test see a transmission that is complete while its session is still open.
  std::thread([ecb, endAfterMs] {
    std::this_thread::sleep_for(std::chrono::milliseconds(endAfterMs));
    RecordEvent("transmission's session ends");
    EndSession(ecb);
  }).detach();
}

DWORD Transmit(EXTENSION_CONTROL_BLOCK* ecb) {
  // The two parts are joined without a separator, so the variable has to end in one.
  const std::string path = Variable(ecb, "APPL_PHYSICAL_PATH") + Param(ecb, "file", "data.txt");
  auto t = std::make_unique<Transmission>();
  t->endAfterMs = std::atoi(Param(ecb, "endafter", "0").c_str());
  t->file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (t->file == INVALID_HANDLE_VALUE) return Reply(ecb, "cannot open " + path, "404 Not Found");
  const bool async = Param(ecb, "async") == "1";
  const bool sendHeaders = Param(ecb, "sendheaders") == "1";
  const bool bare = Param(ecb, "bare") == "1";  // the file alone, as a cached page goes out
  // With "sendheaders" the head buffer carries the response headers. Otherwise it is text in front
  // of the file, so "abc" arrives as "HEAD[abc]TAIL", or as "abc" alone when bare.
  t->head = sendHeaders ? "Content-Type: text/plain\r\n\r\n" : bare ? "" : "HEAD[";
  t->tail = bare ? "" : "]TAIL";
  // Taken from the whole file, so it fits a bare transmission that leaves "count" and "offset" at
  // 0. The other forms announce no length.
  const std::string length = bare ? "Content-Length: " + std::to_string(GetFileSize(t->file, nullptr)) + "\r\n" : "";
  // Skipped when the transmission sends the status and headers itself; otherwise two heads would
  // go out.
  if (!sendHeaders) SendHeaders(ecb, "200 OK", "Content-Type: text/plain\r\n" + length + "\r\n", TRUE);
  HSE_TF_INFO info{};
  info.pfnHseIO = async ? &OnTransmitted : nullptr;
  info.pContext = t.get();
  info.hFile = t->file;
  info.pszStatusCode = "200 OK";
  // 0, the default, is the interface's way of asking for the whole file.
  info.BytesToWrite = static_cast<DWORD>(std::atoi(Param(ecb, "count", "0").c_str()));
  info.Offset = static_cast<DWORD>(std::atoi(Param(ecb, "offset", "0").c_str()));
  info.pHead = t->head.data();
  info.HeadLength = static_cast<DWORD>(t->head.size());
  info.pTail = t->tail.data();
  info.TailLength = static_cast<DWORD>(t->tail.size());
  info.dwFlags = (async ? HSE_IO_ASYNC : HSE_IO_SYNC) | (sendHeaders ? HSE_IO_SEND_HEADERS : 0) |
                 (Param(ecb, "disconnect") == "1" ? HSE_IO_DISCONNECT_AFTER_SEND : 0);
  // On failure no completion comes, so ownership stays with the unique_ptr, which closes the file
  // and frees the buffers on return.
  if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_TRANSMIT_FILE, &info, nullptr, nullptr))
    return HSE_STATUS_ERROR;
  if (!async) return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
  // Gives up the pointer without reading the object, which the completion may have deleted
  // already.
  t.release();  // OnTransmitted deletes it
  return HSE_STATUS_PENDING;
}

DWORD Token(EXTENSION_CONTROL_BLOCK* ecb) {
  HANDLE token = nullptr;
  const BOOL ok = ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_GET_IMPERSONATION_TOKEN, &token, nullptr, nullptr);
  // There is nowhere to store the token here, so the server must report failure and not write
  // through the null pointer.
  const BOOL nullRefused = !ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_GET_IMPERSONATION_TOKEN, nullptr,
                                                        nullptr, nullptr);
  return Reply(ecb, std::string("token=") + (ok && token != nullptr ? "yes" : "no") +
                        " null=" + (nullRefused ? "refused" : "accepted"));
}

DWORD MapUrl(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string url = Param(ecb, "url", "/bin/x.dll");
  HSE_URL_MAPEX_INFO info{};
  DWORD size = static_cast<DWORD>(url.size());
  // The result structure is passed through the parameter typed LPDWORD, which the interface uses
  // for different types depending on the request; `size` gives the URL's length.
  if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH_EX, url.data(), &size,
                                  reinterpret_cast<LPDWORD>(&info)))
    return Reply(ecb, "error=" + std::to_string(GetLastError()));
  return Reply(ecb, "path=" + std::string(info.lpszPath) + "\nflags=" + std::to_string(info.dwFlags) +
                        "\nmatchingPath=" + std::to_string(info.cchMatchingPath) + "\n");
}

DWORD AppendLog(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string text = "note-one";
  DWORD size = static_cast<DWORD>(text.size());
  // The first note passes its length and the second passes none, so its end has to be found by its
  // NUL. Both belong to the same request and test that notes add up.
  ecb->ServerSupportFunction(ecb->ConnID, HSE_APPEND_LOG_PARAMETER, text.data(), &size, nullptr);
  char more[] = "+note-two";
  ecb->ServerSupportFunction(ecb->ConnID, HSE_APPEND_LOG_PARAMETER, more, nullptr, nullptr);
  return Reply(ecb, "logged");
}

DWORD Unknown(EXTENSION_CONTROL_BLOCK* ecb) {
  SetLastError(0);
  // Passes null for each argument, so the server has to turn the number down without reading any
  // of them.
  const BOOL ok = ecb->ServerSupportFunction(ecb->ConnID, 9999, nullptr, nullptr, nullptr);
  return Reply(ecb, "result=" + std::to_string(ok) + " error=" + std::to_string(GetLastError()));
}

// The client goes away while the session runs; writes must then fail, the block stays usable.
std::mutex g_gone_mutex;
// Outlives the sessions so that a later request, case=goneresult, can fetch it: "none", then
// "running", then the outcome. The "gone" and "hold" cases share it, so the latest one to store
// wins.
std::string g_gone_result = "none";

DWORD WriteUntilGone(EXTENSION_CONTROL_BLOCK* ecb) {
  {
    // Set before the thread starts, or a quick thread's result could be overwritten. The inner
    // scope releases the lock before the session goes on.
    std::lock_guard<std::mutex> lock(g_gone_mutex);
    g_gone_result = "running";
  }
  SendHeaders(ecb, "200 OK", "Content-Type: text/plain\r\n\r\n", TRUE);
  std::thread([ecb] {
    const std::string piece(16 * 1024, 'x');
    std::string result = "never-failed";
    // An upper limit, so the thread ends and answers "never-failed" even if no write ever fails.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (!Write(ecb, piece)) {
        result = "failed " + std::to_string(GetLastError());
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The block is still ours: read a variable and end the session properly.
    result += " method=" + std::string(ecb->lpszMethod) + " url=" + Variable(ecb, "URL");
    // The session ends before the result is stored, so whoever reads the result knows that the
    // session has been given back.
    EndSession(ecb);
    std::lock_guard<std::mutex> lock(g_gone_mutex);
    g_gone_result = result;
  }).detach();
  return HSE_STATUS_PENDING;
}

// Holds the session for "ms" milliseconds, then writes once ("then=redirect": redirects)
// and ends it.
DWORD Hold(EXTENSION_CONTROL_BLOCK* ecb) {
  const int ms = std::atoi(Param(ecb, "ms", "1000").c_str());
  const bool redirect = Param(ecb, "then") == "redirect";
  {
    std::lock_guard<std::mutex> lock(g_gone_mutex);
    g_gone_result = "running";
  }
  std::thread([ecb, ms, redirect] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::string url = "/elsewhere";
    DWORD size = static_cast<DWORD>(url.size());
    // Cleared so that a failure reports the error of the one call below; the text is built before
    // EndSession, which could change the last error.
    SetLastError(0);
    const BOOL ok = redirect ? ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, url.data(),
                                                          &size, nullptr)
                             : Write(ecb, "held answer\n");
    const std::string action = redirect ? "redirect" : "write";
    const std::string result = action + (ok ? "-ok" : "-failed " + std::to_string(GetLastError()));
    EndSession(ecb);
    std::lock_guard<std::mutex> lock(g_gone_mutex);
    g_gone_result = result;
  }).detach();
  return HSE_STATUS_PENDING;
}

// Writes "pieces" pieces of 64 KiB synchronously on a thread of its own, far more than the
// server may queue; case=floodresult tells how many of the writes have returned so far.
std::atomic<int> g_flood_written{-1};

DWORD Flood(EXTENSION_CONTROL_BLOCK* ecb) {
  const int pieces = std::atoi(Param(ecb, "pieces", "1024").c_str());
  // Moves the counter from -1, "no flood yet", or from an earlier run to 0 before the thread
  // starts counting.
  g_flood_written = 0;
  // Widened before multiplying: 32768 pieces of 65536 bytes already exceed a 32-bit int. The
  // default of 1024 pieces makes 67108864 bytes.
  const std::string length = std::to_string(static_cast<uint64_t>(pieces) * 64 * 1024);
  SendHeaders(ecb, "200 OK", "Content-Type: application/octet-stream\r\nContent-Length: " + length + "\r\n\r\n",
              TRUE);
  std::thread([ecb, pieces] {
    const std::string piece(64 * 1024, 'f');
    // Counts a piece after its write has succeeded, so a write that is blocked is not included.
    // The first failure ends the loop.
    for (int i = 0; i < pieces && Write(ecb, piece); ++i) ++g_flood_written;
    EndSession(ecb);
  }).detach();
  return HSE_STATUS_PENDING;
}

// Runs as a request of its own while the flood's thread is still writing, hence the atomic
// counter.
DWORD FloodResult(EXTENSION_CONTROL_BLOCK* ecb) { return Reply(ecb, std::to_string(g_flood_written.load())); }

DWORD GoneResult(EXTENSION_CONTROL_BLOCK* ecb) {
  std::lock_guard<std::mutex> lock(g_gone_mutex);
  return Reply(ecb, g_gone_result);
}

}  // namespace

EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    char name[512] = {};
    // Asks for the file name by the handle the server passed in, which checks that the handle
    // leads back to this module. The buffer starts zeroed, so a failed call logs an empty name.
    GetModuleFileNameA(instance, name, sizeof name);
    RecordEvent(std::string("attach ") + (std::strstr(name, "test_extension") ? "own-module" : name));
    // The event is recorded before the refusal is decided, so a refused load leaves its line too.
    return Refuses("attach") ? FALSE : TRUE;
  }
  if (reason == DLL_PROCESS_DETACH) RecordEvent("detach");
  return TRUE;
}

EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* info) {
  // Logged first for the same reason as in DllMain: a refused version call can be seen in the
  // event file.
  RecordEvent("version");
  if (Refuses("version")) return FALSE;
  info->dwExtensionVersion = HSE_VERSION;
  std::strcpy(info->lpszExtensionDesc, "Quorvel test extension");
  return TRUE;
}

EXPORT BOOL TerminateExtension(DWORD flags) {
  RecordEvent("terminate " + std::to_string(flags));
  return TRUE;
}

// Picks the case by name and passes its result to the server: a final status, or "pending" when
// the case ends the session later through EndSession. A query without "case" describes the control
// block.
EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  struct Case {
    const char* name;
    DWORD (*run)(EXTENSION_CONTROL_BLOCK*);
  };
  static const Case kCases[] = {
      {"ecb", ControlBlock},          {"vars", Variables},         {"echo", Echo},
      {"headthenecho", HeadThenEcho}, {"readtoend", ReadToEnd},
      {"asyncread", ReadAsynchronously}, {"asyncwrite", WriteAsynchronously}, {"later", EndLater},
      {"status", StatusOnly},         {"badheaders", BadHeaders},  {"headers", CustomHeaders},
      {"redirect", Redirect},         {"transmit", Transmit},      {"token", Token},
      {"map", MapUrl},                {"log", AppendLog},          {"unknown", Unknown},
      {"gone", WriteUntilGone},       {"goneresult", GoneResult},  {"hold", Hold},
      {"flood", Flood},               {"floodresult", FloodResult},
  };
  const std::string name = Param(ecb, "case", "ecb");
  // Returns without writing anything, which leaves the whole answer to the server.
  if (name == "error") return HSE_STATUS_ERROR;
  for (const Case& c : kCases)
    if (name == c.name) return c.run(ecb);
  return Reply(ecb, "no such case: " + name, "404 Not Found");
}
