// Printing a model's annotation listing (views/annotation_print.h) as a text job "Jov Text":
// the body lines in the print font, the headings underlined, as many pages as the lines need
// within the page margins.
#pragma once

#include <vector>

#include "framework/text_print.h"
#include "views/annotation_print.h"

class QPrinter;
class QWidget;

namespace jov {

// Prints the lines on the printer; the page count.
int print_annotation_lines(QPrinter& printer, const std::vector<AnnotationLine>& lines,
                           const fw::PrintMargins& margins);
// Asks for a printer and prints the model's annotations; false when cancelled.
bool print_annotations(const CDrawDoc& model, const fw::PrintMargins& margins, QWidget* parent);

}  // namespace jov
