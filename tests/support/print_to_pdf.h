// Printing without a dialog: while a PrintToPdf lives, Print and Print Preview draw their pages
// into a PDF file, and the runner from before comes back when it goes.
#pragma once

#include <QPrinter>
#include <QString>
#include <filesystem>

#include "framework/text_print.h"

namespace jov::fixture {

class PrintToPdf {
public:
    explicit PrintToPdf(std::filesystem::path pdf) : pdf_(std::move(pdf)) {
        before_ = fw::set_print_dialog_runner([this](QPrinter& printer, bool, const fw::PagePrinter& pages, QWidget*) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(pdf_.string()));
            pages(printer);
            return true;
        });
    }
    ~PrintToPdf() { fw::set_print_dialog_runner(before_); }
    PrintToPdf(const PrintToPdf&) = delete;
    PrintToPdf& operator=(const PrintToPdf&) = delete;

private:
    std::filesystem::path pdf_;
    fw::PrintDialogRunner before_;
};

}  // namespace jov::fixture
