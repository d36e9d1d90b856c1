// pathlyra-pdf-probe BROWSER HTML-FILE SAVE-PATH: one PDF export as the user that runs it, with that
// browser; prints the answer and exits 0 on success. The sandbox test runs it as an unprivileged user.
#include <fstream>
#include <iostream>
#include <sstream>

#include "report/pdf_export.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: pathlyra-pdf-probe BROWSER HTML-FILE SAVE-PATH\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream html;
    html << in.rdbuf();
    pathlyra::report::PdfExportSettings settings;
    settings.browser_candidates = {argv[1]};
    auto answer = pathlyra::report::export_report_pdf(settings, argv[3], html.str());
    std::cout << (answer ? *answer : answer.error()) << "\n";
    return answer ? 0 : 1;
}
