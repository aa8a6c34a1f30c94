// The exchange-log window keeps the most recent lines of a long run: a day of work loses none,
// and a request loop left running for days cannot fill the memory.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <string>

#include "app/TForm2.h"

namespace {

std::string Line(int i) {
    return "WR:01 03 00 13 00 01 75 CF #" + std::to_string(i);
}

TEST(ExchangeLogTest, KeepsTheMostRecentLinesAndDropsTheOldest) {
    TForm2 log;
    for (const int added : {TForm2::KeptLines, TForm2::KeptLines + TForm2::DroppedTogether - 1,
                            TForm2::KeptLines + TForm2::DroppedTogether + 7}) {
        SCOPED_TRACE(added);
        log.Memo1->clear();
        for (int i = 0; i < added; ++i)
            log.AddLine(Line(i));
        const QTextDocument* document = log.Memo1->document();
        const int kept = document->blockCount();
        EXPECT_GE(kept, TForm2::KeptLines);
        EXPECT_LT(kept, TForm2::KeptLines + TForm2::DroppedTogether);
        // The lines kept are the last ones, in their order.
        EXPECT_EQ(document->firstBlock().text().toStdString(), Line(added - kept));
        EXPECT_EQ(document->findBlockByNumber(kept / 2).text().toStdString(),
                  Line(added - kept + kept / 2));
        EXPECT_EQ(document->lastBlock().text().toStdString(), Line(added - 1));
        // Nothing to undo keeps a second copy of the lines.
        EXPECT_FALSE(document->isUndoAvailable());
    }
}

// Someone reading further up while the log fills keeps the same lines in view when the oldest
// ones drop off.
TEST(ExchangeLogTest, AReaderFurtherUpKeepsHisLinesWhenTheOldestDrop) {
    TForm2 log;
    log.show();
    for (int i = 0; i < TForm2::KeptLines + TForm2::DroppedTogether - 1; ++i)
        log.AddLine(Line(i));
    QApplication::processEvents();
    QScrollBar* bar = log.Memo1->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    QApplication::processEvents();
    const std::string before =
        log.Memo1->cursorForPosition(QPoint(4, 4)).block().text().toStdString();
    log.AddLine(Line(TForm2::KeptLines + TForm2::DroppedTogether - 1));  // the oldest drop
    QApplication::processEvents();
    ASSERT_EQ(log.Memo1->document()->blockCount(), TForm2::KeptLines);
    EXPECT_EQ(log.Memo1->cursorForPosition(QPoint(4, 4)).block().text().toStdString(), before);
}

}  // namespace
