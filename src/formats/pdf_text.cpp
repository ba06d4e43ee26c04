#include "formats/pdf_text.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>

namespace telvo::formats {

namespace {

void ignore_poppler_message(const std::string&, void*) {}

void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(&ignore_poppler_message, nullptr); });
}

}  // namespace

std::string_view to_string(PdfTextError error) {
  switch (error) {
    case PdfTextError::Unreadable: return "unreadable PDF";
    case PdfTextError::Encrypted: return "encrypted PDF";
    case PdfTextError::TooManyPages: return "PDF with too many pages";
  }
  return "unreadable PDF";
}

Result<std::string, PdfTextError> extract_pdf_text(std::string_view bytes) {
  silence_poppler();
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    return unexpected(PdfTextError::Unreadable);
  }
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document) return unexpected(PdfTextError::Unreadable);
  if (document->is_locked() || document->is_encrypted()) {
    return unexpected(PdfTextError::Encrypted);
  }
  const int pages = document->pages();
  if (pages < 0) return unexpected(PdfTextError::Unreadable);
  if (static_cast<std::size_t>(pages) > kMaxPdfPages) {
    return unexpected(PdfTextError::TooManyPages);
  }
  std::string text;
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) return unexpected(PdfTextError::Unreadable);
    if (i > 0) text.push_back('\n');
    poppler::byte_array utf8 = page->text().to_utf8();
    text.append(utf8.data(), utf8.size());
  }
  return text;
}

}  // namespace telvo::formats
