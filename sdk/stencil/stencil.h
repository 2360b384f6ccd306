// stencil.h: Stencil, the parsed form of a ".srf" file: the record the host reads from the
// stencil cache (handler tag, file time), the text runs, and a flat program of writes, method
// calls and jumps that Render runs against a handler's replacement methods.
#pragma once
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sdk/stencil/replacement_methods.h"
#include "shared/stencil_record.h"

namespace quorvel::stencil {

// A named sub-handler of a stencil: {{subhandler id library/Name}}.
struct SubHandlerTag {
  std::string id;
  std::string libraryPath;
  std::string handlerName;
};

// A method named in a tag: the handler's own (sub -1, by index) or a sub-handler's (by name).
struct MethodReference {
  int sub = -1;
  int index = -1;
  std::string name;
  std::string argument;
};

struct StencilStep {
  enum Kind { kText, kCall, kJumpIfFalse, kJump } kind;
  size_t offset = 0;  // kText: the run in the stencil's text
  size_t length = 0;
  size_t method = 0;  // kCall, kJumpIfFalse: index into the methods
  size_t target = 0;  // kJumpIfFalse, kJump: the step to go on at
};

// Sub-handlers of one rendering, in the stencil's order; a null entry has no methods.
using SubHandlerMethods = std::vector<IReplacementMethods*>;

class Stencil {
 public:
  Stencil();
  Stencil(const Stencil&) = delete;
  Stencil& operator=(const Stencil&) = delete;

  // The cached stencil pointer the host reads the record at, and back.
  void* CacheData() { return this; }
  static Stencil* FromCacheData(void* data) { return static_cast<Stencil*>(data); }

  StencilRecord& Record() { return record_; }
  // The method table the names were resolved against; another handler class must not run it.
  const void* MethodTable() const { return methodTable_; }
  void SetMethodTable(const void* table) { methodTable_ = table; }
  const std::vector<SubHandlerTag>& SubHandlers() const { return subHandlers_; }
  const std::vector<StencilStep>& Steps() const { return steps_; }

  // Runs the program: text runs as static runs of `output`, methods through `methods` and `subs`. A loop
  // running more than `maxIterations` times fails with 500 and SUBERR_SRF_PROCESS_FAILED.
  DWORD Render(IReplacementMethods* methods, const SubHandlerMethods& subs, GatheredOutput* output,
               size_t maxIterations) const;

  // Building, for the parser.
  void AddText(std::string_view text);
  size_t AddMethod(MethodReference method);
  size_t AddStep(StencilStep step);
  void SetTarget(size_t step, size_t target) { steps_[step].target = target; }
  // The index of the next step, as a jump target: text after it starts a run of its own.
  size_t Here() {
    runStart_ = steps_.size();
    return steps_.size();
  }
  void AddSubHandler(SubHandlerTag tag) { subHandlers_.push_back(std::move(tag)); }

 private:
  DWORD Call(const MethodReference& method, IReplacementMethods* methods, const SubHandlerMethods& subs,
             StencilOutput* output) const;

  StencilRecord record_;  // first: the host reads it at the cached pointer
  std::string text_;
  std::vector<StencilStep> steps_;
  std::vector<MethodReference> methods_;
  std::vector<SubHandlerTag> subHandlers_;
  size_t runStart_ = 0;  // text joins the last step only from here on
  const void* methodTable_ = nullptr;
};

static_assert(std::is_standard_layout_v<Stencil>, "the host reads the record at the stencil's address");

}  // namespace quorvel::stencil
