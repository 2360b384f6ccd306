// stencil_parser.h: ParseStencilFile, which reads a ".srf" file (and the files it includes)
// once and builds its Stencil, resolving the handler's method names; failures are the packed
// statuses of the host's error pages.
#pragma once
#include <memory>
#include <string>

#include "sdk/stencil/stencil.h"

namespace quorvel::stencil {

struct StencilFile {
  std::string text;
  FILETIME written{};  // last-write time
};

// Reads the whole file at `path`; false when it cannot be opened or read.
using StencilFileReader = bool (*)(const std::string& path, StencilFile* file);
bool ReadStencilFile(const std::string& path, StencilFile* file);

struct StencilParseSettings {
  std::string siteRoot;       // no include leaves it; empty: the stencil's own folder
  size_t maxIncludeDepth = 8; // files included from included files, counted from the stencil
  StencilFileReader reader = &ReadStencilFile;
};

struct StencilParseResult {
  std::unique_ptr<Stencil> stencil;  // null on failure
  DWORD status = 0;
};

// Statuses (all 500): SUBERR_SRF_LOAD_FAILED for a file or include that cannot be read or an
// include outside the site root; SUBERR_STENCIL_PARSE_FAIL for an unclosed or unknown tag, a
// method the handler lacks, unbalanced if/else/endif/while, includes nested too deep;
// SUBERR_BAD_HANDLER_TAG for a handler tag without library or name or given twice;
// SUBERR_NO_HANDLER_TAG when there is none; SUBERR_LONG_METHOD_NAME, SUBERR_LONG_HANDLER_NAME
// for a method or sub-handler id over kMaxMethodName. A handler tag in an included file is
// not the page's and is skipped.
StencilParseResult ParseStencilFile(const std::string& path, IReplacementMethods* methods,
                                    const StencilParseSettings& settings);

}  // namespace quorvel::stencil
