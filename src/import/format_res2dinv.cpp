// Reader of Res2DInv-style data files of the general array (type 11):
//
//   Title                                   line 1
//   1.0                                     unit electrode spacing (m)
//   11                                      array type
//   0                                       sub-array type
//   Type of measurement (0=app. resistivity,1=resistance)
//   1                                       0: apparent resistivities (ohm-m), 1: transfer resistances (ohm)
//   4                                       number of readings
//   1                                       how positions are given (explicit for this array: not used)
//   0                                       IP flag: 1 adds three lines (Chargeability, the unit,
//                                           delay and integration time) and a chargeability to each reading
//   4 0.0 0.0 3.0 0.0 1.0 0.0 2.0 0.0 12.5  electrodes used, x z of A B M N, the value [, chargeability]
//   ...
//   Topography in separate list             (or 0: none)
//   2                                       how the list gives elevations (not used)
//   21                                      number of points
//   0.0 108.8                               x and elevation (m)
//   ...
//   1                                       the point of the first electrode, then zeros
//
// Values are separated by blanks or commas. A reading of 3 electrodes is
// A M N (B remote), of 2 electrodes A M. Without a topography list the z
// values are elevations; with one, an electrode's elevation is the
// topography at its x less its z taken as a depth (0 on the surface).
// Apparent resistivities become R by the flat-ground factor (formats.h).
// The standard arrays (1 Wenner, 3 dipole-dipole, 6 pole-dipole,
// 7 Wenner-Schlumberger and the others) give a position per reading whose
// meaning varies between writers, so they are refused with a message.
#include <cmath>

#include "formats.h"

namespace {

struct Lines {
  const std::string& path;
  const std::vector<std::string>& lines;
  size_t next = 0;
  // the next line that holds anything; throws at the end of the file
  const std::string& take(const std::string& what) {
    while (next < lines.size()) {
      const std::string& l = lines[next++];
      if (l.find_first_not_of(" \t\r") != std::string::npos) return l;
    }
    throw ImportError(path + " ends at line " + std::to_string(lines.size()) + ": expected " + what);
  }
  int line_no() const { return (int)next; }
  bool at_end() {
    while (next < lines.size() && lines[next].find_first_not_of(" \t\r") == std::string::npos) ++next;
    return next >= lines.size();
  }
  std::string at() const { return path + ", line " + std::to_string(line_no()) + ": "; }
};

double one_value(Lines& in, const std::string& what) {
  const std::string& l = in.take(what);
  std::vector<std::string> w = split_values(l, true);
  double v = 0;
  if (w.size() != 1 || !parse_number(w[0], v))
    throw ImportError(in.at() + "expected " + what + " (one number), found \"" + l + "\"");
  return v;
}

int one_integer(Lines& in, const std::string& what) {
  double v = one_value(in, what);
  if (v != std::floor(v) || std::fabs(v) > 1e9)
    throw ImportError(in.at() + "expected " + what + " (a whole number), found " + std::to_string(v));
  return (int)v;
}

}  // namespace

FieldFile read_res2dinv_lines(const std::string& path, const std::vector<std::string>& lines) {
  FieldFile f;
  f.path = path;
  Lines in{path, lines};
  // 1. the header
  in.take("the title");
  one_value(in, "the unit electrode spacing");
  int type = one_integer(in, "the array type");
  if (type != 11) {
    const char* name = type == 1 ? " (Wenner)" : type == 3 ? " (dipole-dipole)" : type == 6 ? " (pole-dipole)"
                       : type == 7 ? " (Wenner-Schlumberger)" : "";
    throw ImportError(path + ", line 3: array type " + std::to_string(type) + name +
                      ": the importer reads the general array (type 11) only, whose readings give the position of "
                      "each electrode; write the file with the general array, which every program that writes this "
                      "format offers");
  }
  one_integer(in, "the sub-array type");
  const std::string& kind_text = in.take("the line \"Type of measurement (0=app. resistivity,1=resistance)\"");
  double kind_value = 0;
  int kind = 0;
  {
    std::vector<std::string> w = split_values(kind_text, true);
    if (w.size() == 1 && parse_number(w[0], kind_value)) kind = (int)kind_value;  // the text line left out
    else kind = one_integer(in, "the type of measurement (0 apparent resistivity, 1 resistance)");
  }
  if (kind != 0 && kind != 1)
    throw ImportError(in.at() + "expected the type of measurement 0 (apparent resistivity) or 1 (resistance), found " +
                      std::to_string(kind));
  const int count = one_integer(in, "the number of readings");
  if (count < 1) throw ImportError(in.at() + "the number of readings is " + std::to_string(count) + ": expected 1 or more");
  one_integer(in, "how the positions are given");
  const int ip = one_integer(in, "the IP flag (0 none, 1 a chargeability with each reading)");
  if (ip != 0 && ip != 1) throw ImportError(in.at() + "expected the IP flag 0 or 1, found " + std::to_string(ip));
  if (ip) {
    in.take("the line \"Chargeability\"");
    std::string unit = split_values(in.take("the chargeability unit (mV/V)"), true).front();
    if (unit != "mV/V" && unit != "msec")
      f.notes.push_back("chargeability unit \"" + unit + "\" taken as mV/V");
    in.take("the delay and integration time");
  }
  // 2. the readings
  f.columns = {"a", "b", "m", "n", "r"};
  if (ip) f.columns.push_back("ip");
  std::vector<PlacedReading> placed;
  std::vector<double> values;
  for (int k = 0; k < count; ++k) {
    const std::string what = "reading " + std::to_string(k + 1) + " of " + std::to_string(count);
    const std::string& l = in.take(what);
    std::vector<std::string> w = split_values(l, true);
    double num = 0;
    if (w.empty() || !parse_number(w[0], num) || !(num == 2 || num == 3 || num == 4))
      throw ImportError(in.at() + "expected " + what + ", starting with the number of electrodes (2, 3 or 4), found \"" +
                        l + "\"");
    const size_t expected = 1 + 2 * (size_t)num + 1 + (ip ? 1 : 0);
    if (w.size() != expected)
      throw ImportError(value_count_message(path, in.line_no(), l, expected, w.size(), what));
    std::vector<double> v(w.size());
    for (size_t j = 0; j < w.size(); ++j)
      if (!parse_number(w[j], v[j]))
        throw ImportError(in.at() + "expected a number as value " + std::to_string(j + 1) + " of " + what + ", found \"" +
                          w[j] + "\"");
    PlacedReading p;
    const int slots4[4] = {0, 1, 2, 3}, slots3[3] = {0, 2, 3}, slots2[2] = {0, 2};
    const int* slots = num == 4 ? slots4 : num == 3 ? slots3 : slots2;
    for (int s = 0; s < 4; ++s) p.present[s] = false;
    for (int e = 0; e < (int)num; ++e) {
      p.present[slots[e]] = true;
      p.x[slots[e]] = v[1 + 2 * e];
      p.z[slots[e]] = v[2 + 2 * e];
    }
    values.push_back(v[1 + 2 * (size_t)num]);
    std::vector<double> row = {0, 0, 0, 0, 0};
    if (ip) row.push_back(v.back());
    f.readings.push_back(row);
    f.reading_lines.push_back(in.line_no());
    placed.push_back(p);
  }
  // 3. the topography list, if any
  Topography topo;
  if (!in.at_end()) {
    const std::string& l = in.take("the topography");
    std::vector<std::string> w = split_values(l, true);
    double v = 0;
    bool none = w.size() == 1 && parse_number(w[0], v) && v == 0;
    if (!none) {
      if (l.find("opography") == std::string::npos)
        throw ImportError(in.at() + "expected \"Topography in separate list\" or 0 after the " + std::to_string(count) +
                          " readings, found \"" + l + "\" - is the number of readings too small?");
      one_integer(in, "how the topography list gives elevations");
      int points = one_integer(in, "the number of topography points");
      if (points < 1) throw ImportError(in.at() + "expected one topography point or more, found " + std::to_string(points));
      for (int k = 0; k < points; ++k) {
        const std::string& t = in.take("topography point " + std::to_string(k + 1) + " of " + std::to_string(points));
        std::vector<std::string> tw = split_values(t, true);
        double x = 0, z = 0;
        if (tw.size() != 2 || !parse_number(tw[0], x) || !parse_number(tw[1], z))
          throw ImportError(has_decimal_comma(t) ? value_count_message(path, in.line_no(), t, 2, tw.size(), "a topography point")
                                                 : in.at() + "expected topography point " + std::to_string(k + 1) +
                                                       " (x elevation), found \"" + t + "\"");
        if (!topo.x.empty() && !(x > topo.x.back()))
          throw ImportError(in.at() + "topography point " + std::to_string(k + 1) +
                            " is not beyond the one before: expected increasing x");
        topo.x.push_back(x);
        topo.z.push_back(z);
      }
      f.notes.push_back("elevations from the file's topography list (" + std::to_string(points) + " points)");
    }
    // what follows (the first electrode's point, zeros) is not needed
    while (!in.at_end()) in.take("");
  }
  if (!topo.x.empty())
    for (PlacedReading& p : placed)
      for (int s = 0; s < 4; ++s)
        if (p.present[s]) p.z[s] = topography_at(topo, p.x[s]) - std::fabs(p.z[s]);
  // 4. R
  for (size_t k = 0; k < placed.size(); ++k) {
    if (kind == 1) {
      f.readings[k][4] = values[k];
    } else {
      double k_flat = flat_geometric_factor(placed[k]);
      f.readings[k][4] = k_flat != 0 ? values[k] / k_flat : std::nan("");
    }
  }
  number_electrodes_by_position(placed, f);
  f.resistance_source = kind == 1 ? "the file's resistances (ohm)" : "the file's apparent resistivities / K of flat ground";
  return f;
}
