// stencil_parser.cpp: the tag grammar. Text outside "{{ }}" is copied once into the stencil;
// if/else/endif and while/endwhile become jumps; includes are parsed in place.
#include "sdk/stencil/stencil_parser.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win32/clock.h"
#include "platform/win32/file.h"
#include "shared/web_request_handler.h"

namespace quorvel::stencil {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kLoadFailed = PackStatus(500, SUBERR_SRF_LOAD_FAILED);
constexpr DWORD kParseFailed = PackStatus(500, SUBERR_STENCIL_PARSE_FAIL);
constexpr DWORD kBadHandlerTag = PackStatus(500, SUBERR_BAD_HANDLER_TAG);
constexpr DWORD kNoHandlerTag = PackStatus(500, SUBERR_NO_HANDLER_TAG);
constexpr DWORD kLongMethodName = PackStatus(500, SUBERR_LONG_METHOD_NAME);
constexpr DWORD kLongHandlerName = PackStatus(500, SUBERR_LONG_HANDLER_NAME);

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The first word of `text` and the trimmed rest.
std::pair<std::string_view, std::string_view> SplitWord(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  return {text.substr(0, end), Trim(text.substr(end))};
}

// An empty name is refused, which is how "{{}}" and "{{if}}" fail: both reach Method with empty
// text. The ranges are plain ASCII, so the locale plays no part.
bool IsName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// 0 when `name` is a usable name, else the status for it (`tooLong` when only its length is wrong).
DWORD CheckName(std::string_view name, DWORD tooLong) {
  // The length status is given only to a name that is otherwise well formed; a long name with a
  // bad character is a parse failure like a short one.
  if (name.size() > kMaxMethodName && IsName(name)) return tooLong;
  return IsName(name) ? 0 : kParseFailed;
}

bool AsciiEqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char, which bytes above 127 can
    // be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "path/Lib.dll/Name" (quotes dropped) into its library path and handler name: the text up to
// the first ".dll/" is the path, as the host splits it; without one, the first "/" splits.
bool SplitHandlerValue(std::string_view value, std::string* library, std::string* name) {
  std::string text;
  for (char c : value) {
    if (c != '"') text.push_back(c);
  }
  size_t slash = std::string::npos;
  // Comparing i + 5 with the size, not i with size - 5, avoids an unsigned wrap on short text. In
  // "lib/x.DLL/sub/Name" the match is at i = 5, so the slash is at 9: library "lib/x.DLL", name
  // "sub/Name". A plain search for the first "/" would have cut after "lib".
  for (size_t i = 0; i + 5 <= text.size(); ++i) {
    if (AsciiEqualIgnoringCase(std::string_view(text).substr(i, 5), ".dll/")) {
      slash = i + 4;
      break;
    }
  }
  if (slash == std::string::npos) slash = text.find('/');
  *library = std::string(Trim(std::string_view(text).substr(0, slash)));
  *name = slash == std::string::npos ? "Default" : std::string(Trim(std::string_view(text).substr(slash + 1)));
  // A NUL would end the text where the host reads it.
  return !library->empty() && !name->empty() && text.find('\0') == std::string::npos;
}

// Purely lexical, so both paths must already be canonical. With root /site, /site/pages/a gives
// "pages/a" and passes, while /site2/a gives "../site2/a" and is refused; a string prefix test
// would have let it through.
bool Inside(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// Builds one Stencil in a single pass. A forward jump is added before its target is known and
// filled in when the matching else or end tag arrives, with blocks_ as the stack of jumps still
// waiting. Use an instance for one ParseFile, then Finish if that returned 0; the stencil, methods
// and settings are borrowed and must outlive it.
class StencilParser {
 public:
  StencilParser(Stencil* stencil, IReplacementMethods* methods, const StencilParseSettings& settings)
      : stencil_(stencil), methods_(methods), settings_(settings) {}

  DWORD ParseFile(const std::string& path);
  DWORD Finish() const;

 private:
  // An open if or while. When an else is met the entry is rewritten in place, so one if holds one
  // stack entry from start to end.
  struct Block {
    enum Kind { kIf, kElse, kWhile } kind;
    size_t jump;   // the step whose target the block's end sets
    size_t start;  // kWhile: the condition's step
  };

  DWORD ParseText(std::string_view text, const fs::path& folder, size_t depth);
  DWORD ParseTag(std::string_view body, const fs::path& folder, size_t depth);
  DWORD HandlerTag(std::string_view value, size_t depth);
  DWORD SubHandlerDeclaration(std::string_view value);
  DWORD Include(std::string_view name, const fs::path& folder, size_t depth);
  DWORD Method(std::string_view text, MethodReference* method) const;
  DWORD Open(Block::Kind kind, std::string_view condition);
  DWORD Else();
  DWORD Close(Block::Kind kind);

  Stencil* stencil_;
  IReplacementMethods* methods_;
  const StencilParseSettings& settings_;
  fs::path root_;
  std::vector<Block> blocks_;
  bool haveHandler_ = false;
};

DWORD StencilParser::ParseFile(const std::string& path) {
  StencilFile file;
  if (!settings_.reader(path, &file)) return kLoadFailed;
  StencilRecord& record = stencil_->Record();
  record.fileTime = file.written;
  GetSystemTimeAsFileTime(&record.lastChecked);
  const fs::path absolute = fs::absolute(path).lexically_normal();
  std::error_code error;
  // Canonical form resolves symbolic links and "..", and Include does the same to its paths, so
  // Inside compares like with like.
  root_ = fs::weakly_canonical(settings_.siteRoot.empty() ? absolute.parent_path() : fs::path(settings_.siteRoot),
                               error);
  if (error) return kLoadFailed;
  return ParseText(file.text, absolute.parent_path(), 0);
}

// Balance is checked once, after the page and its includes, because blocks_ is shared by all of
// them.
DWORD StencilParser::Finish() const {
  if (!blocks_.empty()) return kParseFailed;
  return haveHandler_ ? 0 : kNoHandlerTag;
}

DWORD StencilParser::ParseText(std::string_view text, const fs::path& folder, size_t depth) {
  while (!text.empty()) {
    const size_t open = text.find("{{");
    // With no further tag `open` is npos, and substr then yields the whole remaining text. The
    // stencil has to copy it, since the file buffer dies when the parse returns.
    stencil_->AddText(text.substr(0, open));
    if (open == std::string_view::npos) break;
    // The first "}}" ends the tag whatever comes before it, so an argument cannot contain "}}",
    // while a "{{" inside a comment is harmless.
    const size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return kParseFailed;
    if (const DWORD status = ParseTag(Trim(text.substr(open + 2, close - open - 2)), folder, depth)) return status;
    text.remove_prefix(close + 2);
  }
  return 0;
}

DWORD StencilParser::ParseTag(std::string_view body, const fs::path& folder, size_t depth) {
  // Tested before the keywords and adding no step, so the text on either side of a comment can
  // still form one run.
  if (body.substr(0, 2) == "//") return 0;
  const auto [keyword, rest] = SplitWord(body);
  if (keyword == "handler") return HandlerTag(rest, depth);
  if (keyword == "subhandler") return SubHandlerDeclaration(rest);
  if (keyword == "include") return Include(rest, folder, depth);
  if (keyword == "if") return Open(Block::kIf, rest);
  if (keyword == "while") return Open(Block::kWhile, rest);
  if (keyword == "else") return rest.empty() ? Else() : kParseFailed;
  if (keyword == "endif") return rest.empty() ? Close(Block::kIf) : kParseFailed;
  if (keyword == "endwhile") return rest.empty() ? Close(Block::kWhile) : kParseFailed;
  MethodReference method;
  // Method gets the whole body, not `keyword`, because an argument may contain blanks: "Echo(x y)"
  // would split into "Echo(x" and "y)".
  if (const DWORD status = Method(body, &method)) return status;
  stencil_->AddStep({StencilStep::kCall, 0, 0, stencil_->AddMethod(std::move(method))});
  return 0;
}

DWORD StencilParser::HandlerTag(std::string_view value, size_t depth) {
  // Returns before the duplicate check, so an included file with a handler tag of its own neither
  // fails the page nor replaces its handler.
  if (depth > 0) return 0;
  if (haveHandler_) return kBadHandlerTag;
  std::string library;
  std::string name;
  if (!SplitHandlerValue(value, &library, &name)) return kBadHandlerTag;
  StencilRecord& record = stencil_->Record();
  // ">=" keeps room for the terminating NUL, which the copies below include through size() + 1.
  if (library.size() >= sizeof record.dllPath || name.size() >= sizeof record.handlerName) return kBadHandlerTag;
  std::memcpy(record.dllPath, library.c_str(), library.size() + 1);
  std::memcpy(record.handlerName, name.c_str(), name.size() + 1);
  haveHandler_ = true;
  return 0;
}

DWORD StencilParser::SubHandlerDeclaration(std::string_view value) {
  const auto [id, target] = SplitWord(value);
  if (const DWORD status = CheckName(id, kLongHandlerName)) return status;
  SubHandlerTag tag{std::string(id), "", ""};
  if (!SplitHandlerValue(target, &tag.libraryPath, &tag.handlerName)) return kParseFailed;
  if (tag.handlerName.size() > kMaxHandlerName) return kLongHandlerName;
  // Ids must be unique because Method finds a sub-handler by id and stores its position in this
  // list. That position is also its index in the table given to Render, so declaration order
  // matters.
  for (const SubHandlerTag& known : stencil_->SubHandlers()) {
    if (known.id == tag.id) return kParseFailed;
  }
  stencil_->AddSubHandler(std::move(tag));
  return 0;
}

DWORD StencilParser::Include(std::string_view name, const fs::path& folder, size_t depth) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  if (name.empty()) return kParseFailed;
  // Checked before the file is read, which is what ends a file that includes itself. The page is
  // depth 0; with a limit of 2 an include at depth 1 may include another, but that one may not
  // include a third.
  if (depth + 1 > settings_.maxIncludeDepth) return kParseFailed;
  std::error_code error;
  // An absolute `name` replaces `folder` under the "/" operator, so the Inside test on the
  // resolved path has to cover that case as well as "..". A missing file is no error here; the
  // reader reports it.
  const fs::path path = fs::weakly_canonical(folder / fs::path(name), error);
  if (error || !Inside(root_, path)) return kLoadFailed;
  StencilFile file;
  if (!settings_.reader(path.string(), &file)) return kLoadFailed;
  // The included file's own folder is passed on, so its includes are relative to it and not to the
  // page.
  return ParseText(file.text, path.parent_path(), depth + 1);
}

DWORD StencilParser::Method(std::string_view text, MethodReference* method) const {
  std::string_view name = text;
  const size_t paren = text.find('(');
  if (paren != std::string_view::npos) {
    if (text.back() != ')') return kParseFailed;
    name = Trim(text.substr(0, paren));
    // The argument runs from the first "(" to the last character, so inner parentheses survive,
    // and it is not trimmed. For "Echo(a(b)c)" paren is 4 and the size 11, giving 5 characters
    // from position 5: "a(b)c".
    method->argument = std::string(text.substr(paren + 1, text.size() - paren - 2));
  }
  // The argument is already cut off, so a dot inside it does not make the name a sub-handler's.
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    if (const DWORD status = CheckName(name, kLongMethodName)) return status;
    method->index = methods_->FindMethod(name);
    return method->index < 0 ? kParseFailed : 0;
  }
  const std::string_view id = name.substr(0, dot);
  const std::string_view member = name.substr(dot + 1);
  if (const DWORD status = CheckName(id, kLongHandlerName)) return status;
  if (const DWORD status = CheckName(member, kLongMethodName)) return status;
  const auto& subs = stencil_->SubHandlers();
  for (size_t i = 0; i < subs.size(); ++i) {
    if (subs[i].id == id) method->sub = static_cast<int>(i);
  }
  if (method->sub < 0) return kParseFailed;  // a sub-handler is declared before its first use
  // Only the name is stored: the sub-handler's method table is not at hand while parsing, so an
  // unknown member shows up when the page is rendered, not here.
  method->name = std::string(member);
  return 0;
}

DWORD StencilParser::Open(Block::Kind kind, std::string_view condition) {
  MethodReference method;
  if (const DWORD status = Method(condition, &method)) return status;
  // Taken before the condition's step is added, so the jump at endwhile evaluates the condition
  // again.
  const size_t start = stencil_->Here();
  const size_t jump = stencil_->AddStep({StencilStep::kJumpIfFalse, 0, 0, stencil_->AddMethod(std::move(method))});
  blocks_.push_back({kind, jump, start});
  return 0;
}

DWORD StencilParser::Else() {
  if (blocks_.empty() || blocks_.back().kind != Block::kIf) return kParseFailed;
  Block& block = blocks_.back();
  const size_t skip = stencil_->AddStep({StencilStep::kJump});
  // The order counts: the target is taken after the skip jump is added, so a false condition lands
  // on the else part. Were it set first, it would land on that jump and miss both parts.
  stencil_->SetTarget(block.jump, stencil_->Here());
  // The entry now waits with the jump that ends the true part, and its kind makes a second else
  // fail.
  block = {Block::kElse, skip, block.start};
  return 0;
}

DWORD StencilParser::Close(Block::Kind kind) {
  if (blocks_.empty()) return kParseFailed;
  const Block block = blocks_.back();
  // An endif closes an if with or without an else; an endwhile closes only a while.
  const bool matches = kind == Block::kWhile ? block.kind == Block::kWhile : block.kind != Block::kWhile;
  if (!matches) return kParseFailed;
  blocks_.pop_back();
  // The jump back is added before the exit target is set, so a false condition leaves past it
  // instead of landing on it and looping.
  if (kind == Block::kWhile) stencil_->AddStep({StencilStep::kJump, 0, 0, 0, block.start});
  stencil_->SetTarget(block.jump, stencil_->Here());
  return 0;
}

}  // namespace

bool ReadStencilFile(const std::string& path, StencilFile* file) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  struct stat info{};
  // Opening a directory for reading can succeed, so the stream alone does not prove that `path` is
  // a regular file.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  file->text = std::move(text).str();
  // The host compares this with GetFileAttributesExA's last-write time, so it must be taken the same way.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
  file->written = data.ftLastWriteTime;
  return true;
}

StencilParseResult ParseStencilFile(const std::string& path, IReplacementMethods* methods,
                                    const StencilParseSettings& settings) {
  StencilParseResult result;
  auto stencil = std::make_unique<Stencil>();
  StencilParser parser(stencil.get(), methods, settings);
  result.status = parser.ParseFile(path);
  if (result.status == 0) result.status = parser.Finish();
  // The stencil is handed over only on success; otherwise its unique_ptr frees the half-built one,
  // whose jumps may still lack targets.
  if (result.status == 0) result.stencil = std::move(stencil);
  return result;
}

}  // namespace quorvel::stencil
