// The exchange-log window keeps the most recent lines of a long run: a day of work loses none,
// and a request loop left running for days cannot fill the memory.

#include <gtest/gtest.h>

#include <QTextBlock>
#include <string>

#include "app/TForm2.h"

namespace {

TEST(ExchangeLogTest, KeepsTheMostRecentLinesAndDropsTheOldest) {
    TForm2 log;
    const int over = 7;
    for (int i = 0; i < TForm2::KeptLines + over; ++i)
        log.AddLine("WR:01 03 00 13 00 01 75 CF #" + std::to_string(i));
    const QTextDocument* document = log.Memo1->document();
    EXPECT_EQ(document->blockCount(), TForm2::KeptLines);
    EXPECT_EQ(document->firstBlock().text().toStdString(),
              "WR:01 03 00 13 00 01 75 CF #" + std::to_string(over));
    EXPECT_EQ(document->lastBlock().text().toStdString(),
              "WR:01 03 00 13 00 01 75 CF #" + std::to_string(TForm2::KeptLines + over - 1));
    // Lines dropped at the top leave nothing to undo behind them.
    EXPECT_FALSE(document->isUndoAvailable());
}

}  // namespace
