// Plain text of a PDF file through poppler: the text of each page, pages joined by line feeds.
// Encrypted, broken or over-long files are refused. Poppler's own messages are swallowed, never
// printed. Any thread; each call works on its own document.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace telvo::formats {

inline constexpr std::size_t kMaxPdfPages = 200;

enum class PdfTextError { Unreadable, Encrypted, TooManyPages };

std::string_view to_string(PdfTextError error);

// `bytes` is the whole file. More than kMaxPdfPages pages is refused rather than cut, so that no
// part of a document is silently dropped.
Result<std::string, PdfTextError> extract_pdf_text(std::string_view bytes);

}  // namespace telvo::formats
