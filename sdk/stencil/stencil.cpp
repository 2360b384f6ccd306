// stencil.cpp
#include "sdk/stencil/stencil.h"

#include <cstring>

namespace quorvel::stencil {

// Builds a stencil's step list and runs it. The Add methods append text, methods and steps, and
// later steps refer to them by offset or index, which stay valid because nothing here removes or
// reorders entries. Render walks the steps with a single position that calls and text advance and
// jumps replace, so conditions and loops need no nesting. Rendering is const: its position and
// loop count are locals, and what it produces goes to the caller's output.
Stencil::Stencil() { std::memset(&record_, 0, sizeof record_); }

void Stencil::AddText(std::string_view text) {
  if (text.empty()) return;
  // Text after text (a comment or a tag that writes nothing between) joins the same run.
  if (steps_.size() > runStart_ && steps_.back().kind == StencilStep::kText &&
      steps_.back().offset + steps_.back().length == text_.size()) {
    steps_.back().length += text.size();
  } else {
    // The offset is the size of text_ before the append below, so the step must be recorded first.
    steps_.push_back({StencilStep::kText, text_.size(), text.size()});
  }
  text_.append(text);
}

size_t Stencil::AddMethod(MethodReference method) {
  methods_.push_back(std::move(method));
  return methods_.size() - 1;
}

size_t Stencil::AddStep(StencilStep step) {
  steps_.push_back(step);
  return steps_.size() - 1;
}

DWORD Stencil::Call(const MethodReference& method, IReplacementMethods* methods, const SubHandlerMethods& subs,
                    StencilOutput* output) const {
  if (method.sub < 0) return methods->CallMethod(method.index, method.argument, output);
  // An index outside subs, a null entry and an unknown name all end in the same failure below.
  IReplacementMethods* sub = static_cast<size_t>(method.sub) < subs.size() ? subs[method.sub] : nullptr;
  const int index = sub ? sub->FindMethod(method.name) : -1;
  if (index < 0) return PackStatus(500, SUBERR_HANDLER_NOT_FOUND);
  return sub->CallMethod(index, method.argument, output);
}

DWORD Stencil::Render(IReplacementMethods* methods, const SubHandlerMethods& subs, GatheredOutput* output,
                      size_t maxIterations) const {
  size_t backJumps = 0;
  for (size_t at = 0; at < steps_.size();) {
    const StencilStep& step = steps_[at];
    switch (step.kind) {
      case StencilStep::kText:
        // The view avoids std::string::substr, which would hand over a temporary copy instead of
        // the stencil's own text.
        output->WriteStatic(std::string_view(text_).substr(step.offset, step.length));
        ++at;
        break;
      case StencilStep::kCall: {
        const DWORD status = Call(methods_[step.method], methods, subs, output);
        if (status != HTTP_SUCCESS && status != kConditionFalse) return status;
        ++at;
        break;
      }
      case StencilStep::kJumpIfFalse: {
        const DWORD status = Call(methods_[step.method], methods, subs, output);
        if (status != HTTP_SUCCESS && status != kConditionFalse) return status;
        // Only kConditionFalse takes the jump; success falls through to the next step.
        at = status == kConditionFalse ? step.target : at + 1;
        break;
      }
      case StencilStep::kJump:
        // Only jumps backwards or to the same step count, and the count covers the whole
        // rendering, nested loops included. With a limit of 64, the 65th such jump fails.
        if (step.target <= at && ++backJumps > maxIterations) return PackStatus(500, SUBERR_SRF_PROCESS_FAILED);
        at = step.target;
        break;
    }
  }
  return HTTP_SUCCESS;
}

}  // namespace quorvel::stencil
