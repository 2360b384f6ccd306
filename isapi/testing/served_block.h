// served_block.h: for the extension's tests, a recording control block that
// also plays the web server's part in asynchronous I/O: asynchronous writes and file
// transmissions complete on a thread of their own through the registered callback, and
// the end of the session wakes the test.
#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "isapi/testing/fake_control_block.h"
#include "platform/win32/win32.h"

namespace quorvel::testing {

class ServedBlock {
 public:
  ServedBlock(const char* method, const char* query, const char* pathInfo, const char* translated)
      : fake(method, query, pathInfo, translated) {
    EXTENSION_CONTROL_BLOCK* ecb = fake.Block();
    originalSupport_ = ecb->ServerSupportFunction;
    originalWrite_ = ecb->WriteClient;
    ecb->ServerSupportFunction = &Support;
    ecb->WriteClient = &Write;
    std::lock_guard<std::mutex> hold(RegistryMutex());
    Registry()[ecb->ConnID] = this;
  }
  ~ServedBlock() {
    if (expectSession) WaitDone(std::chrono::seconds(10));
    for (std::thread& t : completions_) t.join();
    std::lock_guard<std::mutex> hold(RegistryMutex());
    Registry().erase(fake.Block()->ConnID);
  }
  ServedBlock(const ServedBlock&) = delete;
  ServedBlock& operator=(const ServedBlock&) = delete;

  EXTENSION_CONTROL_BLOCK* Block() { return fake.Block(); }

  // True once the extension ended the session (bounded wait).
  bool WaitDone(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> hold(mutex_);
    return done_.wait_for(hold, limit, [&] { return sessions_ > 0; });
  }
  int Sessions() {
    std::lock_guard<std::mutex> hold(mutex_);
    return sessions_;
  }
  DWORD Status() {
    std::lock_guard<std::mutex> hold(mutex_);
    return fake.Block()->dwHttpStatusCode;
  }
  // The bytes the client got: writes and transmitted files, in order.
  std::string Received() {
    std::lock_guard<std::mutex> hold(mutex_);
    return received_;
  }
  std::vector<std::string> StatusLines() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> lines;
    for (const SupportCall& call : fake.supportCalls) {
      if (call.request == HSE_REQ_SEND_RESPONSE_HEADER_EX) lines.push_back(call.statusText);
    }
    return lines;
  }
  size_t CountOf(DWORD request) {
    std::lock_guard<std::mutex> hold(mutex_);
    return fake.CountOf(request);
  }
  // The context registered with the completion callback: the request record, or NULL.
  void* CompletionContext() {
    std::lock_guard<std::mutex> hold(mutex_);
    return callbackContext_;
  }
  // Delivers an I/O completion on the calling thread, as a web-server I/O thread would.
  void CompleteNow(DWORD bytes) {
    PFN_HSE_IO_COMPLETION callback = nullptr;
    void* context = nullptr;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      callback = callback_;
      context = callbackContext_;
    }
    if (callback) callback(fake.Block(), context, bytes, 0);
  }
  DWORD DoneState() {
    std::lock_guard<std::mutex> hold(mutex_);
    const SupportCall* call = fake.Last(HSE_REQ_DONE_WITH_SESSION);
    return call ? call->word : 0;
  }

  FakeControlBlock fake;
  // False for a request the extension answers at once (nothing to wait for at the end).
  bool expectSession = true;
  // The web server cannot hand out the client's token.
  bool refuseToken = false;

 private:
  static std::map<HCONN, ServedBlock*>& Registry() {
    static std::map<HCONN, ServedBlock*> registry;
    return registry;
  }
  static std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static ServedBlock* From(HCONN connection) {
    std::lock_guard<std::mutex> hold(RegistryMutex());
    return Registry().at(connection);
  }

  void Complete(DWORD bytes) {
    PFN_HSE_IO_COMPLETION callback = callback_;
    void* context = callbackContext_;
    EXTENSION_CONTROL_BLOCK* ecb = fake.Block();
    completions_.emplace_back([=] {
      if (callback) callback(ecb, context, bytes, 0);
    });
  }

  static BOOL Write(HCONN connection, LPVOID buffer, LPDWORD bytes, DWORD flags) {
    ServedBlock* self = From(connection);
    std::lock_guard<std::mutex> hold(self->mutex_);
    const BOOL result = self->originalWrite_(connection, buffer, bytes, flags);
    if (result) self->received_.append(static_cast<const char*>(buffer), *bytes);
    if (result && (flags & HSE_IO_ASYNC)) self->Complete(*bytes);
    return result;
  }

  static BOOL Support(HCONN connection, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType) {
    ServedBlock* self = From(connection);
    std::lock_guard<std::mutex> hold(self->mutex_);
    if (request == HSE_REQ_GET_IMPERSONATION_TOKEN && self->refuseToken) return FALSE;
    const BOOL result = self->originalSupport_(connection, request, buffer, size, dataType);
    if (!result) return result;
    switch (request) {
      case HSE_REQ_IO_COMPLETION:
        self->callback_ = reinterpret_cast<PFN_HSE_IO_COMPLETION>(buffer);
        self->callbackContext_ = dataType;
        break;
      case HSE_REQ_TRANSMIT_FILE: {
        const auto* info = static_cast<const HSE_TF_INFO*>(buffer);
        DWORD total = 0;
        char chunk[4096];
        DWORD read = 0;
        while (ReadFile(info->hFile, chunk, sizeof(chunk), &read, nullptr) && read > 0) {
          self->received_.append(chunk, read);
          total += read;
        }
        self->callback_ = info->pfnHseIO;
        self->callbackContext_ = info->pContext;
        if (info->dwFlags & HSE_IO_ASYNC) self->Complete(total);
        break;
      }
      case HSE_REQ_DONE_WITH_SESSION:
        ++self->sessions_;
        self->done_.notify_all();
        break;
      default:
        break;
    }
    return result;
  }

  decltype(EXTENSION_CONTROL_BLOCK::ServerSupportFunction) originalSupport_;
  decltype(EXTENSION_CONTROL_BLOCK::WriteClient) originalWrite_;
  std::mutex mutex_;
  std::condition_variable done_;
  int sessions_ = 0;
  std::string received_;
  PFN_HSE_IO_COMPLETION callback_ = nullptr;
  void* callbackContext_ = nullptr;
  std::vector<std::thread> completions_;
};

}  // namespace quorvel::testing
