/*
 * Writes a small program around the caller's sequence, compiles it into its first run context and
 * then imports the endpoint lines there through a real file.
 */
#include "tests/grids/endpoint_program.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "runs/prepare.h"
#include "tests/support/run_fixture.h"
#include "workspace/workspace.h"

namespace jov::fixture {

void install_endpoint_program_parts() { install_run_parts(); }

CEditTextDoc& endpoint_program(CJovDoc& workspace, const std::string& sequence,
                               const std::vector<std::string>& lines, const std::string& path) {
    CEditTextDoc& p = workspace.AddProgram("Deal");
    // V lists 2 x 3 = 6 values, one for each pair of states of A and B.
    p.SetText("chance A.{lo, hi} = {0.5};\nchance B.{x, y, z} = {0.2, 0.3};\n"
              "value V given A, B = 1, 2, 3, 4, 5, 6;\n" +
              sequence + "\n");
    p.status |= kProgramDriver;
    workspace.SetMainModel(&p);
    EXPECT_TRUE(prepare_program_compile(p, true, p.run_contexts[0]));
    std::ofstream out(path, std::ios::binary);
    for (const std::string& l : lines) out << l << "\r\n";
    // Closing flushes the buffered lines, which ImportText must find on disk.
    out.close();
    EXPECT_EQ(p.run_contexts[0].endpoint_database.ImportText(path, false, true), 1);
    return p;
}

}  // namespace jov::fixture
