// The tracer's own statement of the system's answers: the format chosen among its offers,
// written out by hand for each row.
#include "sim/ExpectedAnswers.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvora {
namespace {

using Offers = std::vector<std::string>;

// The lines of an answer without the clock flag, the DEF line with "<hhmm>" for its clock.
std::vector<std::string> Texts(const std::vector<ExpectedLine>& lines) {
    // A clock line is shown as its text followed by <hhmm>, so the rows can compare DEF lines
    // without a real time.
    std::vector<std::string> texts;
    for (const ExpectedLine& line : lines) {
        texts.push_back(line.text + (line.clock ? "<hhmm>" : ""));
    }
    return texts;
}

TEST(ExpectedAnswers, FormatChosenAmongTheOffers) {
    struct Row {
        const char* name;
        int preferred;
        std::string def;
        Offers trace;
        Offers z;
        std::vector<std::string> answer; // the format answer's lines after ANS and STATUS
    };
    // Once a format is chosen it stays, and a later offer of another format is refused. With
    // preferred 2 offered nowhere, the offer with the most points wins, and of two with 400 points
    // the later one wins. Above 800 points, uneven spacing, formats 2 and 4, and format 1 for
    // SCN6REQ are all refused. Both eyes are never given up for one eye. A DEF is cut to its first
    // 20 characters. An answer with nothing accepted has no TRCFMT or ZFMT line.
    const Row rows[] = {
        {"the preferred format 3 is kept once in force",
         3,
         "KVT-100",
         {"1;400;E;B;F", "3;400;E;B;F", "1;400;E;B;F"},
         {},
         {"DEF=KVT-100;<hhmm>", "TRCFMT=3;400;E;B;F"}},
        {"preferred 1: format 3 is refused once 1 is in force",
         1,
         "KVT-100",
         {"1;400;E;B;F", "3;400;E;B;F"},
         {},
         {"DEF=KVT-100;<hhmm>", "TRCFMT=1;400;E;B;F"}},
        {"preferred 2 (none of the offers): the last of the most points wins",
         2,
         "KVT-100",
         {"3;200;E;B;F", "1;400;E;B;F", "3;400;E;B;F", "1;300;E;B;F"},
         {},
         {"DEF=KVT-100;<hhmm>", "TRCFMT=3;400;E;B;F"}},
        {"preferred 0 (tt 22): every offer refused",
         0,
         "KVT-100",
         {"1;400;E;B;F", "3;400;E;B;F"},
         {"3;400;E;B;F"},
         {"DEF=KVT-100;<hhmm>"}},
        {"800 points are taken, 801 are not",
         3,
         "KVT-100",
         {"3;800;E;B;F", "3;801;E;B;F", "3;1440;E;B;F"},
         {"3;1000;E;B;F"},
         {"DEF=KVT-100;<hhmm>", "TRCFMT=3;800;E;B;F"}},
        {"formats 2 and 4 are refused",
         3,
         "KVT-100",
         {"2;400;E;B;F", "4;400;E;B;F"},
         {},
         {"DEF=KVT-100;<hhmm>"}},
        {"SCN6REQ takes no format 1",
         2,
         "SCN6REQ",
         {"1;400;E;B;F", "3;200;E;B;F"},
         {"1;400;E;B;F"},
         {"DEF=SCN6REQ;<hhmm>", "TRCFMT=3;200;E;B;F"}},
        {"only SCN6REQ itself refuses format 1",
         3,
         "SCN6REQ-2",
         {"1;400;E;B;F"},
         {"1;400;E;B;F"},
         {"DEF=SCN6REQ-2;<hhmm>", "TRCFMT=1;400;E;B;F", "ZFMT=1;400;E;B;F"}},
        {"uneven spacing is refused", 3, "KVT-100", {"3;400;U;B;F"}, {}, {"DEF=KVT-100;<hhmm>"}},
        {"both eyes are not given up for one eye",
         3,
         "KVT-100",
         {"3;400;E;R;F", "3;400;E;B;F", "3;400;E;L;F"},
         {"3;400;E;R;F", "3;400;E;B;F", "3;400;E;L;F"},
         {"DEF=KVT-100;<hhmm>", "TRCFMT=3;400;E;B;F", "ZFMT=3;400;E;B;F"}},
        {"one eye for the trace: Z offers of one eye are taken",
         3,
         "KVT-100",
         {"3;400;E;R;F"},
         {"1;400;E;R;F"},
         {"DEF=KVT-100;<hhmm>", "TRCFMT=3;400;E;R;F", "ZFMT=1;400;E;R;F"}},
        {"a DEF of more than 20 characters is cut",
         3,
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
         {"3;400;E;B;F"},
         {},
         {"DEF=ABCDEFGHIJKLMNOPQRST;<hhmm>", "TRCFMT=3;400;E;B;F"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectedAnswers answers(row.preferred);
        // StartPass comes before InitPacket in every row; the further-pass test calls it again to
        // begin a second pass.
        answers.StartPass();
        answers.InitPacket(row.def, row.trace, row.z);
        // Every format answer starts with these two lines, so each row lists only the lines after
        // them.
        std::vector<std::string> expected = {"ANS=INI", "STATUS=0"};
        expected.insert(expected.end(), row.answer.begin(), row.answer.end());
        EXPECT_EQ(Texts(answers.FormatAnswer()), expected);
    }
}

TEST(ExpectedAnswers, JobAnswer) {
    struct Row {
        const char* name;
        bool initPacket;
        Offers requestOffers;
        std::vector<std::string> answer;
    };
    // A request without offers echoes nothing. A request with offers echoes the choice: after an
    // init packet that chose format 3, 1;400 is refused and 3;400 is echoed, with the init's Z
    // choice. Without an init packet, 1;400 is taken over 3;1000, which has more than 800 points.
    // If nothing is acceptable, TRCFMT= is still echoed, with nothing after it.
    const Row rows[] = {
        {"no offers in the request: no echo", true, {}, {"ANS=UPL", "JOB=1001", "STATUS=0"}},
        {"offers in the request: the choice is echoed",
         true,
         {"1;400;E;B;F"},
         {"ANS=UPL", "JOB=1001", "STATUS=0", "TRCFMT=3;400;E;B;F", "ZFMT=3;400;E;B;F"}},
        {"no initialization: the request's offers decide",
         false,
         {"1;400;E;B;F", "3;1000;E;B;F"},
         {"ANS=UPL", "JOB=1001", "STATUS=0", "TRCFMT=1;400;E;B;F"}},
        {"nothing acceptable: an empty TRCFMT is echoed",
         false,
         {"4;400;E;B;F"},
         {"ANS=UPL", "JOB=1001", "STATUS=0", "TRCFMT="}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectedAnswers answers;
        answers.StartPass();
        if (row.initPacket) {
            answers.InitPacket("KVT-100", {"3;400;E;B;F"}, {"3;400;E;B;F"});
        }
        // The job number is echoed as JOB= in the answer.
        answers.JobRequest("UPL", "1001", row.requestOffers, {});
        EXPECT_EQ(Texts(answers.JobAnswer()), row.answer);
    }
}

// A further pass on the same line: the data's format 3 is in force, so format 1 is refused;
// the new initialization packet lets an offer of fewer points replace the earlier choice,
// and the Z choice, with no new Z offer, stays.
TEST(ExpectedAnswers, FurtherPassKeepsTheFormatInForce) {
    ExpectedAnswers answers;
    answers.StartPass();
    answers.InitPacket("KVT-100", {"3;400;E;B;F"}, {"3;400;E;B;F"});
    answers.JobRequest("UPL", "1001", {"3;400;E;B;F"}, {});
    // The data's headers put trace format 3 with 400 points and Z format 3 with 400 points in
    // force, and these outlast StartPass.
    answers.DataHeaders(3, 400, 3, 400);
    answers.StartPass();
    // Format 1 with 500 points is refused because 3 is in force, so 3;300 replaces 3;400. No Z
    // offer is given, so the Z choice stays 3;400.
    answers.InitPacket("KVT-100", {"1;500;E;B;F", "3;300;E;B;F"}, {});
    EXPECT_EQ(Texts(answers.FormatAnswer()),
              (std::vector<std::string>{"ANS=INI", "STATUS=0", "DEF=KVT-100;<hhmm>",
                                        "TRCFMT=3;300;E;B;F", "ZFMT=3;400;E;B;F"}));
    // This request has no offers, so nothing is echoed even though formats were chosen earlier in
    // the pass.
    answers.JobRequest("UPL", "1002", {}, {});
    EXPECT_EQ(Texts(answers.JobAnswer()),
              (std::vector<std::string>{"ANS=UPL", "JOB=1002", "STATUS=0"}));
}

} // namespace
} // namespace kelvora
