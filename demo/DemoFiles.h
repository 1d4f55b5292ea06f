// The demo's files, made at build time by kv_make_documents (resources/tools)
// and built into the programs that need them: the demo portal's documents,
// one-page PDFs in Russian and the act's XML, and the banners the demo
// installation shows.
#pragma once

#include <string_view>
#include <vector>

namespace kv::demo {

// The act "А-17", its invoice "СФ-17" and the contract "Д-2024/15".
std::string_view ActPdf();
// The act "А-17" in the tax service's XML format of an act of services (the
// executor's part, DP_IAKTPRM 5.01), in windows-1251: what the act signing
// sends to the document service.
std::string_view ActXml();
std::string_view InvoicePdf();
std::string_view ContractPdf();
// Two PNG pictures of 468 × 60.
std::vector<std::string_view> BannerPngs();

}  // namespace kv::demo
