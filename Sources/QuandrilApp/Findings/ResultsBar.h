#pragma once

// The results band of the last clean-up or put-back the user started: "Last run" with "Dismiss",
// which forgets it; the mascot saying how much came back, when anything did; and one line per
// requested item with its outcome. It follows the model's last results by itself. The free-up
// view shows it only while there are results.

#include <cstdint>
#include <vector>

#include "QuandrilApp/Look/ResultsBand.h"
#include "QuandrilCore/Cleaning/CleanRecords.h"

namespace Quandril::App {

class GorrinLine;
class Model;
class Preferences;

class ResultsBar : public ResultsBand {
    Q_OBJECT
public:
    explicit ResultsBar(Model& model, QWidget* parent = nullptr);

    // The bytes of the results that were done, held at the 64-bit limit; the others count nothing.
    static std::int64_t freedBytes(const std::vector<CleanResult>& results);
    // "Done. <bytes> back, all of it reversible from History." while History names every item of
    // the results that were done (each item moved, or the finding when nothing moved); "Done.
    // <bytes> back. None of it is in History; the lines below say why." when it names none; else
    // "Done. <bytes> back. History names <n> of the <m> items; the lines below say why the rest
    // isn't in it.", counting what History took of each result (`inHistory`).
    static QString doneLine(const std::vector<CleanResult>& results, const Preferences& preferences);

    // The result's detail, where History took part of it saying so: "History names <n> of its <m>
    // items; Put Back can't undo the rest: <why>." in place of the sentence that none of it is in.
    static QString detail(const CleanResult& result);
    // One line of the bar: "<title>: <detail>" with its symbol and colour role.
    static ResultLine line(const CleanResult& result);

    // The mascot line; null while nothing came back.
    GorrinLine* mascotLine() const { return mascot_; }
    // Where the focus goes for a screen reader to read the run: the mascot's sentence, else the
    // first line; described by the lines it doesn't say. Null without results.
    QLabel* outcome() const;

private:
    void refresh();

    Model& model_;
    GorrinLine* mascot_ = nullptr;
};

} // namespace Quandril::App
