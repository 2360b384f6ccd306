// extension_channel.h: what a session of the extension needs from its connection. Every
// operation but ReadBodyNow may be called from any thread; ReadBodyNow only on the connection's
// own I/O thread. Output goes out in call order, and each `done` runs on the connection's I/O
// thread with a Win32 error number (0 on success).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/win32/types.h"
#include "webserver/file_descriptor.h"

namespace quorvel::httpd {

using IoDone = std::function<void(DWORD error, uint64_t bytes)>;

class ExtensionChannel {
 public:
  virtual ~ExtensionChannel() = default;

  // Queues `bytes` for the client. Returns 0, or the error of a connection already known to
  // have failed; then output without `done` is dropped, and `done` still reports the error.
  [[nodiscard]] virtual DWORD Send(std::string bytes, IoDone done) = 0;

  // Keeps `bytes` (a response head) to go out together with the next output, or before a read
  // of the request body or the end of the session, whichever comes first. Returns as Send.
  [[nodiscard]] virtual DWORD Hold(std::string bytes) = 0;

  // Queues `head`, then `length` bytes of `file` from `offset`, then `tail`, each part sent from
  // its own offset (the file's position is left alone). The channel lets go of `file` before
  // `done` runs. Returns as Send does.
  //
  // `ending`: the response is whole with this output and the connection closes after it. When
  // all of it goes out at once, the sending side ends right behind it, before `done` is even
  // posted, so that the client has the close with the last bytes rather than after the
  // session's end; anything sent later fails. Otherwise the connection closes after its
  // output, as always.
  [[nodiscard]] virtual DWORD SendFile(std::string head, FileDescriptor file, uint64_t offset, uint64_t length,
                                       std::string tail, IoDone done, bool ending) = 0;

  // Holds a caller on another thread than the connection's own while more output is queued
  // than the connection's bound; returns 0, or the error once the connection has failed.
  [[nodiscard]] virtual DWORD WaitForRoom() = 0;

  // Reads up to `size` bytes of the request body after the preloaded part; 0 bytes at its end.
  virtual void ReadBody(void* buffer, size_t size, IoDone done) = 0;

  // Reads like ReadBody, but waits for the bytes itself: the way a caller on the connection's
  // own thread reads, which must not wait for a posted read. Returns the error (0 on success).
  // Only on that thread (OnOwnThread()): it works on the connection's unlocked I/O-thread state,
  // and debug builds assert it.
  [[nodiscard]] virtual DWORD ReadBodyNow(void* buffer, size_t size, uint64_t* bytes) = 0;

  // True on the connection's own I/O thread.
  virtual bool OnOwnThread() const = 0;

  // The session is over: after the queued output the connection serves its next request
  // (`keepConnection`) or closes.
  virtual void EndSession(bool keepConnection) = 0;
};

}  // namespace quorvel::httpd
