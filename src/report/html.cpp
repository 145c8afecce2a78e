/*
 * Builds the verification report as one HTML string from figures that are already computed. The
 * entry function writes the head and the verdict, then either the list of record problems or the
 * sections with cards, charts and tables. Most figures pass through one helper that tags the shown
 * text with the path of its JSON field, so those paths have to match the JSON report. Text from
 * the input is escaped on its way into the markup, either by the helper that receives it or by the
 * caller where a helper takes finished markup.
 */
#include "report/html.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// Nothing may leave the page: no scripts, and every fetch directive at 'none'.
// The one stylesheet is inline.
constexpr const char* kPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'none'; font-src 'none'; connect-src 'none'; "
    "base-uri 'none'; form-action 'none'";

// The classes and element names here are the ones the functions below write. The print rules let
// wide tables overflow, since paper cannot scroll, and ask for exact colours because browsers may
// drop backgrounds in print.
constexpr const char* kStyle = R"(
:root { --ink: #1d2733; --muted: #5b6675; --line: #d5dbe3; --bar: #3b6ea8; --warn: #b8322a; --ok: #1d7a46; }
* { box-sizing: border-box; }
body { font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; color: var(--ink);
       margin: 0 auto; padding: 1rem; max-width: 60rem; }
h1 { font-size: 1.45rem; margin: 0 0 .25rem; }
h2 { font-size: 1.1rem; margin: 1.6rem 0 .5rem; border-bottom: 1px solid var(--line); padding-bottom: .2rem; }
p { margin: .3rem 0; }
.compared { color: var(--muted); font-size: .9rem; overflow-wrap: anywhere; }
.verdict { font-size: 1.15rem; font-weight: 600; padding: .6rem .8rem; border-radius: .3rem; margin: .8rem 0;
           border-left: .4rem solid; }
.verdict.holds { border-color: var(--ok); background: #e8f4ec; }
.verdict.fails { border-color: var(--warn); background: #f8e9e7; }
.figures { display: grid; grid-template-columns: repeat(auto-fill, minmax(11rem, 1fr)); gap: .5rem; margin: 0; }
.figures div { border: 1px solid var(--line); border-radius: .3rem; padding: .45rem .6rem; }
.figures dt { color: var(--muted); font-size: .8rem; }
.figures dd { margin: 0; font-size: 1.2rem; font-weight: 600; font-variant-numeric: tabular-nums; }
.figures dd small { font-size: .8rem; font-weight: 400; color: var(--muted); }
figure { margin: .5rem 0; }
figcaption { color: var(--muted); font-size: .85rem; }
svg { max-width: 100%; height: auto; display: block; }
svg text { font: 11px system-ui, sans-serif; fill: var(--ink); }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; font-size: .85rem; font-variant-numeric: tabular-nums; }
th, td { border-bottom: 1px solid var(--line); padding: .25rem .5rem; text-align: left; vertical-align: top; }
th { background: #f3f5f8; }
td.n, th.n { text-align: right; }
footer { margin-top: 2rem; color: var(--muted); font-size: .8rem; }
@media (max-width: 36rem) {
  body { padding: .6rem; font-size: 14px; }
  .figures { grid-template-columns: 1fr 1fr; }
}
@media print {
  body { max-width: none; padding: 0; font-size: 10pt; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  h2 { break-after: avoid; }
  figure, .figures div, tr { break-inside: avoid; }
  .scroll { overflow: visible; }
  table { width: 100%; font-size: 7.5pt; }
  th, td { padding: .1rem .2rem; overflow-wrap: break-word; }
  td.n, th.n { white-space: nowrap; overflow-wrap: normal; }
}
)";

// The five characters cover element text and quoted attribute values alike. The text is read once
// and the result is built apart from it, so the ampersands of the inserted entities are not
// escaped again. Escaping a string twice would show the entities to the reader.
std::string escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Also used for SVG coordinates, which need a full stop as decimal point; snprintf takes that
// character from the current C locale. The buffer holds 63 characters, and longer output would be
// cut.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Six significant digits without trailing zeros: 0.5 stays 0.5 and one third becomes 0.333333.
std::string general(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A figure as shown, tagged with its JSON field; `scale` 100 when a fraction is shown in percent.
std::string tagged(const char* element, const std::string& field, const std::string& shown, int scale = 1,
                   const std::string& attributes = "") {
    // The shown text is escaped here, but field and attributes go in as they are. Callers
    // therefore build them from fixed names and numbers, and start attributes with a space.
    std::string out = std::string("<") + element + " data-figure=\"" + field + "\"";
    // A scale of 100 tells a reader of the page to divide the shown number by 100 before comparing
    // it with the JSON value.
    if (scale != 1) out += " data-scale=\"" + std::to_string(scale) + "\"";
    return out + attributes + ">" + escape(shown) + "</" + element + ">";
}

// 0.125 becomes 12.50%. Where the result is tagged, the scale has to be 100.
std::string percentText(double fraction) { return fixed(100.0 * fraction, 2) + "%"; }

// One headline figure.
std::string card(const std::string& name, const std::string& value, const std::string& note = "") {
    // The name is escaped, while value and note are taken as finished markup so that they can hold
    // tagged spans. A caller that puts plain text into them has to escape it first.
    std::string out = "<div><dt>" + escape(name) + "</dt><dd>" + value;
    if (!note.empty()) out += " <small>" + note + "</small>";
    return out + "</dd></div>\n";
}

// One bar of a chart. label and title are plain text, which barChart escapes, so they must arrive
// unescaped.
struct Bar {
    std::string label;
    int value = 0;
    std::string field;  // the JSON field of the value
    std::string title;  // tooltip
    // Draws the bar in red instead of blue.
    bool warn = false;
};

struct Marker {
    // A whole number is the left edge of that slot, so 2.0 lies between the second and the third
    // bar; 2.5 is the middle of the third.
    double slot = 0.0;  // position in bar slots from the left edge
    std::string text;
};

// An SVG element drawn at its natural size, shrinking on a narrow screen.
std::string svgOpen(int width, int height) {
    // The tag is left open so that the caller can add its role and label and close it. No height
    // is set: the style sheet makes it automatic, and it follows from the proportions of the
    // viewBox.
    return "<svg width=\"" + std::to_string(width) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
           std::to_string(height) + "\"";
}

// A slot of 46 around a bar of 36 leaves 5 units free on either side.
constexpr int kSlot = 46;
constexpr int kBarWidth = 36;
// Room above the tallest bar for its count and for the text of the marker.
constexpr int kPlotTop = 30;
constexpr int kPlotHeight = 150;

// Vertical bars of counts, with an optional marked position.
std::string barChart(const std::vector<Bar>& bars, const std::optional<Marker>& marker, const std::string& label) {
    // Starting at 1 keeps the division below defined when there are no bars or all counts are 0.
    int largest = 1;
    for (const Bar& b : bars) largest = std::max(largest, b.value);
    // 8 units of margin on both sides: three bars give 16 + 138 = 154.
    const int width = 16 + static_cast<int>(bars.size()) * kSlot;
    const int baseline = kPlotTop + kPlotHeight;
    // The 34 units below the baseline hold the bar labels.
    std::string out = svgOpen(width, baseline + 34) + " role=\"img\" aria-label=\"" + escape(label) + "\">\n";
    out += "<line x1=\"8\" y1=\"" + std::to_string(baseline) + "\" x2=\"" + std::to_string(width - 8) + "\" y2=\"" +
           std::to_string(baseline) + "\" stroke=\"#8a94a3\"/>\n";
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const Bar& b = bars[i];
        // The first bar starts at 8 + 5 = 13, the second at 59.
        const int x = 8 + static_cast<int>(i) * kSlot + (kSlot - kBarWidth) / 2;
        // The largest count fills the full 150 units. A count of 1 beside 1000 would be 0.15 high,
        // so it is raised to 1 to stay visible, while a count of 0 gets no height and differs from
        // it.
        const double h = b.value == 0 ? 0.0 : std::max(1.0, kPlotHeight * static_cast<double>(b.value) / largest);
        // In SVG y grows downwards, so the top of the bar is the baseline minus its height.
        out += "<g><title>" + escape(b.title) + "</title><rect x=\"" + std::to_string(x) + "\" y=\"" +
               fixed(baseline - h, 1) + "\" width=\"" + std::to_string(kBarWidth) + "\" height=\"" + fixed(h, 1) +
               "\" fill=\"" + (b.warn ? "#b8322a" : "#3b6ea8") + "\"/>";
        const std::string centre = std::to_string(x + kBarWidth / 2);
        // The count stands 4 units above its bar. For the tallest bar that is y = 26, still below
        // the marker text at y = 10.
        out += tagged("text", b.field, std::to_string(b.value), 1,
                      " x=\"" + centre + "\" y=\"" + fixed(baseline - h - 4, 1) + "\" text-anchor=\"middle\"");
        out += "<text x=\"" + centre + "\" y=\"" + std::to_string(baseline + 15) + "\" text-anchor=\"middle\">" +
               escape(b.label) + "</text></g>\n";
    }
    if (marker) {
        // Slot 2 gives 8 + 92 = 100, the left edge of the third slot and 5 units before its bar.
        // The marker is drawn after the bars and so lies on top of them.
        const std::string x = fixed(8 + marker->slot * kSlot, 1);
        out += "<line x1=\"" + x + "\" y1=\"14\" x2=\"" + x + "\" y2=\"" + std::to_string(baseline + 4) +
               "\" stroke=\"#1d2733\" stroke-width=\"1.5\" stroke-dasharray=\"4 3\"/>";
        out += "<text x=\"" + x + "\" y=\"10\" text-anchor=\"middle\" font-weight=\"600\">" + escape(marker->text) +
               "</text>\n";
    }
    return out + "</svg>\n";
}

std::string sizeLabel(const SizeBin& b) {
    // An upper end of 0 marks an open bin: from 50 with to 0 reads 50+. This has to be tested
    // first, as the range form would otherwise print the 0.
    if (b.to == 0) return std::to_string(b.from) + "+";
    if (b.from == b.to) return std::to_string(b.from);
    return std::to_string(b.from) + "\xE2\x80\x93" + std::to_string(b.to);
}

// The cards are laid out in the order they are added here. Numbers pass through tagged, whereas
// notes that merely explain a formula are plain text.
std::string headline(const TableFigures& f) {
    std::string out = "<section id=\"headline\"><h2>Headline figures</h2>\n<dl class=\"figures\">\n";
    out += card("Records", tagged("span", "records", std::to_string(f.records)));
    out += card("Groups", tagged("span", "groups.count", std::to_string(f.groups)));
    out += card("Smallest group", tagged("span", "groups.smallest", std::to_string(f.smallestGroup)), "records");
    out += card("Groups below k", tagged("span", "groups.below_k", std::to_string(f.groupsBelowK)),
                tagged("span", "groups.records_below_k", std::to_string(f.recordsBelowK)) + " records");
    out += card("Highest risk", tagged("span", "risk.highest", fixed(f.highestRisk, 4)), "1 / smallest group");
    out += card("Average risk", tagged("span", "risk.average", fixed(f.averageRisk, 4)), "groups / records");
    // An empty table divides by 1, which shows its shares as 0.00% instead of NaN.
    const double records = f.records == 0 ? 1.0 : static_cast<double>(f.records);
    // The share is a fraction in the JSON and a percentage here, hence the scale of 100; the same
    // holds for the card after this one.
    out += card("Records at risk above 1/k",
                tagged("span", "risk.records_above_one_over_k", std::to_string(f.recordsAboveOneOverK)),
                tagged("span", "risk.share_above_one_over_k", percentText(f.recordsAboveOneOverK / records), 100));
    out += card("Records at risk above 0.2",
                tagged("span", "risk.records_above_0_2", std::to_string(f.recordsAboveFifth)),
                tagged("span", "risk.share_above_0_2", percentText(f.recordsAboveFifth / records), 100));
    if (f.sensitive) {
        const SensitiveFigures& s = *f.sensitive;
        out += card("Largest sensitive share", tagged("span", "sensitive.largest_share", fixed(s.largestShare, 4)));
        // When this count is present, alpha has to be present too, because the note reads it
        // without a check.
        if (s.groupsAboveAlpha) {
            out += card("Groups above alpha", tagged("span", "sensitive.groups_above_alpha",
                                                     std::to_string(*s.groupsAboveAlpha)),
                        "alpha = " + escape(general(*f.alpha)));
        }
        out += card("Distinct l-diversity", tagged("span", "sensitive.distinct_l", std::to_string(s.distinctL)));
        out += card("Entropy l-diversity", tagged("span", "sensitive.entropy_l", fixed(s.entropyL, 4)));
    }
    out += card("Distortion", tagged("span", "loss.distortion", fixed(f.distortion, 4)));
    // ncpPercent is a percentage already, so it is neither multiplied nor given a scale.
    out += card("Normalised certainty penalty", tagged("span", "loss.ncp_percent", fixed(f.ncpPercent, 2) + "%"));
    out += card("Discernibility", tagged("span", "loss.discernibility", std::to_string(f.discernibility)));
    out += card("Average group size / k",
                tagged("span", "groups.average_size_over_k", fixed(f.averageGroupSizeOverK, 4)));
    out += card("Fully suppressed records", tagged("span", "fully_suppressed_records", std::to_string(f.fullySuppressed)));
    return out + "</dl></section>\n";
}

std::string sizeChart(const TableFigures& f) {
    std::vector<Bar> bars;
    std::optional<Marker> marker;
    for (std::size_t i = 0; i < f.sizeHistogram.size(); ++i) {
        const SizeBin& b = f.sizeHistogram[i];
        // The index is the position of the bin in the histogram, so the bars must keep the order
        // of the JSON list.
        const std::string field = "groups.size_histogram." + std::to_string(i) + ".groups";
        bars.push_back(Bar{sizeLabel(b), b.groups, field,
                           std::to_string(b.groups) + " groups of size " + sizeLabel(b) + ", " +
                               std::to_string(b.records) + " records",
                           b.from < f.k});
        // The marker stands on the left edge of the bin that starts at k, which puts the red bars
        // to its left. With bins starting at 1, 2 and 3 and k = 3 it takes slot 2. If no bin
        // starts at k, no line is drawn.
        if (b.from == f.k) marker = Marker{static_cast<double>(i), "k = " + std::to_string(f.k)};
    }
    return "<section id=\"sizes\"><h2>Group sizes</h2><figure>\n" +
           barChart(bars, marker, "number of groups by group size") +
           "<figcaption>Number of groups by size; the dashed line marks k. Groups left of it (red) are below k."
           "</figcaption></figure></section>\n";
}

std::string shareChart(const TableFigures& f) {
    // Reads the sensitive figures without a check, so the caller has to make sure they are
    // present.
    const SensitiveFigures& s = *f.sensitive;
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < s.shareHistogram.size(); ++i) {
        const ShareBin& b = s.shareHistogram[i];
        const std::string range = fixed(b.from, 1) + "\xE2\x80\x93" + fixed(b.to, 1);
        // No bar is marked red here, since a bin can hold shares on both sides of alpha: with
        // alpha 0.25 the bin from 0.2 to 0.3 does.
        bars.push_back(Bar{range, b.groups, "sensitive.share_histogram." + std::to_string(i) + ".groups",
                           std::to_string(b.groups) + " groups with a share in " + range + ", " +
                               std::to_string(b.records) + " records",
                           false});
    }
    std::optional<Marker> marker;
    // The caption goes into the page as markup, so the two input strings are escaped here. The bar
    // titles are not, because barChart does that.
    std::string caption = "Number of groups by the share of their records with '" + escape(f.sensitiveValue) +
                          "' in " + escape(f.sensitiveName) + ", in bins of 0.1 (the last includes 1)";
    if (f.alpha) {
        // The bins share the range 0 to 1 equally, so alpha times their number is its place in
        // slots. With 10 bins an alpha of 0.25 gives 2.5, the middle of the third bin.
        marker = Marker{*f.alpha * static_cast<double>(s.shareHistogram.size()), "alpha = " + general(*f.alpha)};
        caption += "; the dashed line marks alpha";
    }
    return "<section id=\"shares\"><h2>Sensitive share per group</h2><figure>\n" +
           barChart(bars, marker, "number of groups by sensitive share") + "<figcaption>" + caption +
           ".</figcaption></figure></section>\n";
}

// The colour of a level: light for original values, dark for the top value.
std::string levelColour(int level, int noOfLevel) {
    // A hierarchy with one level gets the dark end directly, as the division by noOfLevel - 1
    // would be by 0.
    const double t = noOfLevel <= 1 ? 1.0 : static_cast<double>(level) / (noOfLevel - 1);
    // Adding 0.5 before the cast rounds to the nearest whole number, which works because the
    // colour parts are positive. Level 1 of 3 has t = 0.5, and its red part goes from 214 towards
    // 27 as 120.5, rounded to 121.
    const auto mix = [t](int from, int to) { return static_cast<int>(from + (to - from) * t + 0.5); };
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", mix(0xd6, 0x1b), mix(0xe6, 0x3a), mix(0xf4, 0x5e));
    return text;
}

// The loss and level charts share these two widths, so names and bars start at the same x in both.
// A full bar is 330 units long.
constexpr int kNameWidth = 130;
constexpr int kBarArea = 330;

std::string lossChart(const TableFigures& f) {
    // A row holds two bars of 12 units, the second 14 below the first, which leaves 14 units free
    // before the next row.
    const int row = 40;
    const int legend = 26;
    // Three quasi-identifiers give 26 + 10 + 120 = 156.
    const int height = legend + 10 + static_cast<int>(f.qi.size()) * row;
    std::string out = "<section id=\"loss\"><h2>Loss per quasi-identifier</h2><figure>\n" +
                      svgOpen(kNameWidth + kBarArea + 70, height) +
                      " role=\"img\" aria-label=\"share of the distortion and NCP per quasi-identifier\">\n";
    // The two legend colours are repeated in the parts table below and named in the caption, so a
    // change has to be made in all three places.
    out += "<rect x=\"" + std::to_string(kNameWidth) + "\" y=\"4\" width=\"12\" height=\"12\" fill=\"#3b6ea8\"/>"
           "<text x=\"" + std::to_string(kNameWidth + 16) + "\" y=\"14\">share of the distortion</text>"
           "<rect x=\"" + std::to_string(kNameWidth + 170) + "\" y=\"4\" width=\"12\" height=\"12\" fill=\"#d08a2c\"/>"
           "<text x=\"" + std::to_string(kNameWidth + 186) + "\" y=\"14\">normalised certainty penalty</text>\n";
    for (std::size_t q = 0; q < f.qi.size(); ++q) {
        const QiFigures& a = f.qi[q];
        const int y = legend + 8 + static_cast<int>(q) * row;
        const std::string base = "loss.attributes." + std::to_string(q) + ".";
        out += "<text x=\"0\" y=\"" + std::to_string(y + 17) + "\">" + escape(a.name) + "</text>\n";
        // Pairs each bar with its JSON field and scale. The distortion share is a fraction and is
        // multiplied by 100, so its scale is 100; the penalty is in percent already and has scale
        // 1.
        const struct {
            double percent;
            std::string field;
            int scale;
            const char* colour;
            const char* what;
        } parts[] = {{100.0 * a.distortionShare, base + "distortion_share", 100, "#3b6ea8", "share of the distortion"},
                     {a.ncpPercent, base + "ncp_percent", 1, "#d08a2c", "NCP"}};
        // The bound has to equal the number of entries in parts.
        for (int p = 0; p < 2; ++p) {
            const int top = y + p * 14;
            // The clamp keeps the bar inside its area, while the text beside it shows the value as
            // it is. 25 percent gives 82.5 units.
            const double w = kBarArea * std::clamp(parts[p].percent, 0.0, 100.0) / 100.0;
            out += "<g><title>" + escape(a.name) + ": " + parts[p].what + " " + fixed(parts[p].percent, 2) +
                   "%</title><rect x=\"" + std::to_string(kNameWidth) + "\" y=\"" + std::to_string(top) +
                   "\" width=\"" + fixed(w, 1) + "\" height=\"12\" fill=\"" + parts[p].colour + "\"/>";
            out += tagged("text", parts[p].field, fixed(parts[p].percent, 2) + "%", parts[p].scale,
                          " x=\"" + fixed(kNameWidth + w + 4, 1) + "\" y=\"" + std::to_string(top + 10) + "\"") +
                   "</g>\n";
        }
    }
    out += "</svg>\n<figcaption>Per quasi-identifier: its share of the distortion (blue) and the normalised certainty "
           "penalty of its cells (orange), both in percent.</figcaption></figure></section>\n";
    return out;
}

std::string levelChart(const TableFigures& f) {
    const int row = 26;
    const int height = 6 + static_cast<int>(f.qi.size()) * row;
    std::string out = "<section id=\"levels\"><h2>Records per level</h2><figure>\n" +
                      svgOpen(kNameWidth + kBarArea + 10, height) +
                      " role=\"img\" aria-label=\"records per hierarchy level of each quasi-identifier\">\n";
    // Becomes the largest number of levels of any quasi-identifier and later sets the number of
    // level columns in the table.
    int noOfColumn = 0;
    for (std::size_t q = 0; q < f.qi.size(); ++q) {
        const QiFigures& a = f.qi[q];
        noOfColumn = std::max(noOfColumn, a.noOfLevel);
        const int y = 4 + static_cast<int>(q) * row;
        out += "<text x=\"0\" y=\"" + std::to_string(y + 14) + "\">" + escape(a.name) + "</text>\n";
        // x moves on by the unrounded widths and is rounded just for the output, so rounding
        // errors do not add up along the bar.
        double x = kNameWidth;
        for (int l = 0; l < a.noOfLevel; ++l) {
            const int records = a.recordsAtLevel[static_cast<std::size_t>(l)];
            // 50 of 200 records take 82.5 units. The parts fill the bar exactly when the level
            // counts add up to the number of records; an empty table draws parts of width 0.
            const double w = f.records == 0 ? 0.0 : kBarArea * static_cast<double>(records) / f.records;
            // The title inside the rectangle is its tooltip, and the only place in the chart where
            // the count can be read. The table below repeats the numbers as tagged figures.
            out += "<rect x=\"" + fixed(x, 2) + "\" y=\"" + std::to_string(y) + "\" width=\"" + fixed(w, 2) +
                   "\" height=\"18\" fill=\"" + levelColour(l, a.noOfLevel) + "\"><title>" + escape(a.name) +
                   ", level " + std::to_string(l) + ": " + std::to_string(records) + " records</title></rect>";
            x += w;
        }
        out += "\n";
    }
    out += "</svg>\n<figcaption>Each bar is all records; its parts are the records whose cell sits at level 0 "
           "(lightest: the original value), 1, ... up to the top value (darkest).</figcaption></figure>\n";
    out += "<div class=\"scroll\"><table><thead><tr><th>quasi-identifier</th>";
    for (int l = 0; l < noOfColumn; ++l) out += "<th class=\"n\">level " + std::to_string(l) + "</th>";
    out += "</tr></thead><tbody>\n";
    for (std::size_t q = 0; q < f.qi.size(); ++q) {
        const QiFigures& a = f.qi[q];
        out += "<tr><td>" + escape(a.name) + "</td>";
        for (int l = 0; l < noOfColumn; ++l) {
            // A shorter hierarchy gets empty cells for the levels it lacks, which keeps the
            // columns aligned. They carry no tag, because there is no such JSON entry.
            if (l >= a.noOfLevel) {
                out += "<td></td>";
                continue;
            }
            out += tagged("td",
                          "loss.attributes." + std::to_string(q) + ".records_per_level." + std::to_string(l),
                          std::to_string(a.recordsAtLevel[static_cast<std::size_t>(l)]), 1, " class=\"n\"");
        }
        out += "</tr>\n";
    }
    return out + "</tbody></table></div></section>\n";
}

// title and cell texts are escaped here, but id, field and caption go in unchanged, so the caller
// has to escape input text in the caption.
std::string groupTable(const TableFigures& f, const std::vector<GroupSummary>& groups, const std::string& field,
                       const std::string& id, const std::string& title, const std::string& caption) {
    // One flag controls the two sensitive columns in both the head and the rows, so they cannot
    // get out of step.
    const bool withShare = f.sensitive.has_value();
    std::string out = "<section id=\"" + id + "\"><h2>" + escape(title) + "</h2><p class=\"compared\">" + caption +
                      "</p>\n<div class=\"scroll\"><table><thead><tr><th class=\"n\">records</th>";
    if (withShare) out += "<th class=\"n\">sensitive</th><th class=\"n\">share</th>";
    for (const std::string& name : f.qiName) out += "<th>" + escape(name) + "</th>";
    out += "</tr></thead><tbody>\n";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const GroupSummary& g = groups[i];
        const std::string base = field + "." + std::to_string(i) + ".";
        out += "<tr>" + tagged("td", base + "size", std::to_string(g.size), 1, " class=\"n\"");
        if (withShare) {
            out += tagged("td", base + "sensitive", std::to_string(g.noOfSen), 1, " class=\"n\"");
            out += tagged("td", base + "share", fixed(shareOf(g), 4), 1, " class=\"n\"");
        }
        // The cells follow the order of the names in the head, so a group needs one cell per entry
        // of qiName.
        for (const std::string& cell : g.cell) out += "<td>" + escape(cell) + "</td>";
        out += "</tr>\n";
    }
    return out + "</tbody></table></div></section>\n";
}

}  // namespace

// The one entry point of the report. It returns the whole page as a string and leaves writing it
// to the caller.
std::string figuresHtml(const TableFigures& f) {
    const std::string name = escape(f.anonymisedPath);
    // The policy comes ahead of the style element because a policy in a meta tag governs just what
    // follows it. It allows inline styles, without which the page would lose its style sheet.
    std::string out = std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n") +
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + kPolicy + "\">\n" +
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
                      "<meta name=\"referrer\" content=\"no-referrer\">\n<title>anonymise verify: " + name +
                      "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<header>\n<h1>Anonymised table " +
                      name + "</h1>\n";
    std::string compared = "checked against " + escape(f.originalPath) + ", k = " + std::to_string(f.k);
    if (f.alpha) compared += ", alpha = " + escape(general(*f.alpha));
    compared += "; quasi-identifiers: ";
    // The separator is put before all names but the first, so a single name has no comma.
    for (std::size_t q = 0; q < f.qiName.size(); ++q) compared += (q == 0 ? "" : ", ") + escape(f.qiName[q]);
    if (!f.sensitiveName.empty()) {
        compared += "; sensitive: '" + escape(f.sensitiveValue) + "' in " + escape(f.sensitiveName);
    }
    out += "<p class=\"compared\">" + compared + "</p>\n";
    // The same word serves as the CSS class that colours the verdict and as the value of
    // data-verdict, where a program can read it without parsing the sentence.
    out += std::string("<p class=\"verdict ") + (f.holds ? "holds" : "fails") + "\" data-verdict=\"" +
           (f.holds ? "holds" : "fails") + "\">" + escape(verdictText(f)) + "</p>\n</header>\n";
    // Any record problem replaces all the figures: the page then ends with the list, and no chart
    // or table is written.
    if (!f.recordProblems.empty()) {
        out += "<section id=\"problems\"><h2>Record problems</h2><ul>\n";
        for (const std::string& p : f.recordProblems) out += "<li>" + escape(p) + "</li>\n";
        out += "</ul></section>\n";
    } else {
        out += headline(f) + sizeChart(f);
        // This check is what allows shareChart to read the sensitive figures directly.
        if (f.sensitive) out += shareChart(f);
        out += lossChart(f) + levelChart(f);
        // The caption states the number of groups actually listed. The field path has to name the
        // JSON list these groups come from, in the same order.
        out += groupTable(f, f.smallestGroups, "groups.smallest_groups", "smallest", "Smallest groups",
                          "The " + std::to_string(f.smallestGroups.size()) +
                              " smallest groups, ties in table order, with their generalised cells.");
        if (f.sensitive) {
            out += groupTable(f, f.sensitive->highestShare, "sensitive.highest_share_groups", "highest",
                              "Groups with the highest sensitive share",
                              "The " + std::to_string(f.sensitive->highestShare.size()) +
                                  " groups with the highest share of '" + escape(f.sensitiveValue) +
                                  "', ties in table order.");
        }
    }
    out += "<footer>Written by anonymise verify. The figures and their formulas are defined in docs/tables.md."
           "</footer>\n</body>\n</html>\n";
    return out;
}
