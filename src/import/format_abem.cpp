// Reader of the ABEM Terrameter LS "DIP EXPORT" text.
//
//   / ---------------------------------
//   DIP EXPORT [02-12-19]
//   /NumElect XA ZA XB ZB XM ZM XN ZN UTMxA ... Rho InUse IP 1_center IP 1_width IP 1_data IP 1_STD IP 1_inUse ...
//   / ---------------------------------
//   4  1.00 0.00  0.00 0.00  2.00 0.00  3.00 0.00  ...  308.5672  1  0.0011 0.0003 54.3590 0.0000 0 ...
//
// Lines starting with '/' are comments or header lines; the header that
// starts "/NumElect" names the columns, blank-separated, where a gate's
// names are written "IP 1_center" (with a blank) up to gate 9 and
// "IP10_center" from gate 10. Every reading line must hold exactly one
// value per column.
//
// NumElect 4: A B M N; 3: A M N (B remote); 2: A M (B and N remote). X is
// the position along the line, Z the elevation (m). Rho is the apparent
// resistivity (ohm-m) by the instrument's flat-ground factor, so
// R = Rho / K(flat) (formats.h). InUse 0 is a reading the operator
// rejected. Var(%) and I(mA), where written, are the stacking deviation
// and the current. The gates: centre and width (s), chargeability (mV/V),
// standard deviation, use flag.
#include <cctype>
#include <cmath>
#include <map>

#include "formats.h"

namespace {

// Column names of the header line (after its '/'), gates joined: "IP" and
// "1_center" become "IP1_center".
std::vector<std::string> header_columns(const std::string& text) {
  std::vector<std::string> w = split_values(text, false), out;
  for (size_t k = 0; k < w.size(); ++k) {
    if (w[k] == "IP" && k + 1 < w.size() && std::isdigit((unsigned char)w[k + 1][0])) {
      out.push_back("IP" + w[k + 1]);
      ++k;
    } else {
      out.push_back(w[k]);
    }
  }
  return out;
}

}  // namespace

FieldFile read_abem_lines(const std::string& path, const std::vector<std::string>& lines) {
  FieldFile f;
  f.path = path;
  // 1. the header
  std::vector<std::string> names;
  int header_line = 0;
  for (size_t k = 0; k < lines.size(); ++k) {
    std::string t = trim_blanks(lines[k]);
    if (t.rfind("/NumElect", 0) == 0) {
      names = header_columns(t.substr(1));
      header_line = (int)k + 1;
      break;
    }
  }
  if (names.empty())
    throw ImportError(path + ": an ABEM DIP export needs the header line that names the columns (\"/NumElect XA ZA XB "
                      "ZB XM ZM XN ZN ... Rho InUse\"), found none");
  std::map<std::string, int> col;
  for (size_t k = 0; k < names.size(); ++k) col.emplace(names[k], (int)k);
  const char* needed[] = {"NumElect", "XA", "ZA", "XB", "ZB", "XM", "ZM", "XN", "ZN", "Rho"};
  for (const char* n : needed)
    if (!col.count(n))
      throw ImportError(path + ", line " + std::to_string(header_line) + ": the header names no column " + n +
                        ": expected /NumElect XA ZA XB ZB XM ZM XN ZN ... Rho InUse");
  const int c_use = col.count("InUse") ? col["InUse"] : -1;
  // gates: IPk_data with its width and use flag
  std::vector<int> gate_data, gate_width, gate_use;
  for (int g = 1;; ++g) {
    std::string stem = "IP" + std::to_string(g) + "_";
    if (!col.count(stem + "data")) break;
    gate_data.push_back(col[stem + "data"]);
    gate_width.push_back(col.count(stem + "width") ? col[stem + "width"] : -1);
    gate_use.push_back(col.count(stem + "inUse") ? col[stem + "inUse"] : -1);
  }
  // 2. the readings
  // the stacking deviation and the current, where the export holds them
  const int c_var = col.count("Var(%)") ? col["Var(%)"] : -1;
  const int c_current = col.count("I(mA)") ? col["I(mA)"] : -1;
  f.columns = {"a", "b", "m", "n", "r", "valid"};
  if (c_var >= 0) f.columns.push_back("dev");
  if (c_current >= 0) f.columns.push_back("i");
  if (!gate_data.empty()) f.columns.push_back("ip");
  std::vector<PlacedReading> placed;
  for (size_t k = header_line; k < lines.size(); ++k) {
    std::string t = trim_blanks(lines[k]);
    if (t.empty() || t[0] == '/') continue;
    const int line_no = (int)k + 1;
    std::vector<std::string> w = split_values(t, false);
    if (w.size() != names.size())
      throw ImportError(value_count_message(path, line_no, t, names.size(), w.size(),
                                            "reading " + std::to_string(placed.size() + 1)));
    std::vector<double> v(w.size());
    for (size_t j = 0; j < w.size(); ++j)
      if (!parse_number(w[j], v[j]))
        throw ImportError(has_decimal_comma(" " + w[j])
                              ? value_count_message(path, line_no, t, names.size(), w.size(), "")
                              : path + ", line " + std::to_string(line_no) + ": expected a number in column " +
                          std::to_string(j + 1) + " (" + names[j] + ") of reading " + std::to_string(placed.size() + 1) +
                          ", found \"" + w[j] + "\"");
    const double num = v[col["NumElect"]];
    PlacedReading p;
    const char* xs[4] = {"XA", "XB", "XM", "XN"};
    const char* zs[4] = {"ZA", "ZB", "ZM", "ZN"};
    for (int s = 0; s < 4; ++s) {
      p.x[s] = v[col[xs[s]]];
      p.z[s] = v[col[zs[s]]];
    }
    if (num == 3) p.present[1] = false;
    else if (num == 2) p.present[1] = p.present[3] = false;
    else if (num != 4)
      throw ImportError(path + ", line " + std::to_string(line_no) + ": expected NumElect 4, 3 or 2 (electrodes of the "
                        "reading), found " + w[col["NumElect"]]);
    double k_flat = flat_geometric_factor(p);
    double rho = v[col["Rho"]];
    std::vector<double> row = {0, 0, 0, 0, k_flat != 0 ? rho / k_flat : std::nan(""),
                               c_use >= 0 ? v[c_use] : 1.0};
    if (c_use >= 0 && v[c_use] == 0) ++f.num_rejected_in_field;
    if (c_var >= 0) row.push_back(v[c_var]);
    if (c_current >= 0) row.push_back(v[c_current] * 1e-3);
    if (!gate_data.empty()) {
      std::vector<double> gates;
      std::vector<char> used;
      for (size_t g = 0; g < gate_data.size(); ++g) {
        gates.push_back(v[gate_data[g]]);
        used.push_back(gate_use[g] < 0 || v[gate_use[g]] != 0);
      }
      if (f.gate_widths.empty())
        for (int c : gate_width) f.gate_widths.push_back(c >= 0 ? v[c] : 1.0);
      f.gates.push_back(gates);
      f.gate_used.push_back(used);
      row.push_back(std::nan(""));  // ip: chosen from the gates later
    }
    f.readings.push_back(row);
    f.reading_lines.push_back(line_no);
    placed.push_back(p);
  }
  if (placed.empty())
    throw ImportError(path + " ends at line " + std::to_string(lines.size()) +
                      ": expected readings after the header of the DIP export, found none");
  number_electrodes_by_position(placed, f);
  f.resistance_source = "Rho / K of flat ground (the factor the instrument used)";
  return f;
}
