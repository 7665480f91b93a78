// One small survey written in each field format the importer reads, so
// that the tests can compare what each reader makes of the same readings.
//
// The survey: electrodes on a line at x (m) with elevations z (m), and
// readings A B M N (1-based electrodes, 0 = none for a pole array) with
// their transfer resistance R (ohm). The instruments' exports hold the
// apparent resistivity of flat ground Rho = K R with
// K = 2 pi / (1/AM - 1/AN - 1/BM + 1/BN) (distances along the line), or
// Vp (mV) and In (mA) with Vp / In = R.
#pragma once
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

struct SurveyReading {
  int a, b, m, n;  // 0 = the electrode a pole array leaves out (B, or B and N)
  double r;        // ohm
  double ip = 0;   // mV/V
  double dev = 0.2;     // stacking deviation, %
  double in_ma = 250;   // current, mA
};

struct Survey {
  std::vector<double> x, z;
  std::vector<SurveyReading> readings;
};

inline double survey_flat_k(const Survey& s, const SurveyReading& r) {
  auto inv = [&](int c, int p) { return c && p ? 1.0 / std::fabs(s.x[c - 1] - s.x[p - 1]) : 0.0; };
  return 2 * M_PI / (inv(r.a, r.m) - inv(r.a, r.n) - inv(r.b, r.m) + inv(r.b, r.n));
}

inline std::string printed(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

inline std::string survey_unified(const Survey& s, bool with_ip = false) {
  std::string t = std::to_string(s.x.size()) + "# Number of electrodes\n# x z\n";
  for (size_t k = 0; k < s.x.size(); ++k) t += printed("%.6f", s.x[k]) + "\t" + printed("%.6f", s.z[k]) + "\n";
  t += std::to_string(s.readings.size()) + "# Number of data\n# a b m n r" + (with_ip ? " ip\n" : "\n");
  for (const SurveyReading& r : s.readings)
    t += std::to_string(r.a) + " " + std::to_string(r.b) + " " + std::to_string(r.m) + " " + std::to_string(r.n) +
         " " + printed("%.12g", r.r) + (with_ip ? " " + printed("%.6g", r.ip) : "") + "\n";
  return t;
}

// ABEM DIP export with two gates (the first not in use) per reading; the
// chargeability of a reading is its second gate.
inline std::string survey_abem(const Survey& s) {
  std::string t = "/ ----------\nDIP EXPORT [02-12-19]\n/NumElect XA ZA XB ZB XM ZM XN ZN Rho InUse "
                  "IP 1_center IP 1_width IP 1_data IP 1_STD IP 1_inUse "
                  "IP 2_center IP 2_width IP 2_data IP 2_STD IP 2_inUse\n/ ----------\n";
  for (const SurveyReading& r : s.readings) {
    int e[4] = {r.a, r.b, r.m, r.n};
    int num = r.b == 0 ? (r.n == 0 ? 2 : 3) : 4;
    t += std::to_string(num);
    for (int k : e) t += " " + printed("%.4f", k ? s.x[k - 1] : 0.0) + " " + printed("%.4f", k ? s.z[k - 1] : 0.0);
    t += " " + printed("%.12g", r.r * survey_flat_k(s, r)) + " 1";
    t += " 0.0011 0.0003 999.0 0.0 0 0.0030 0.0010 " + printed("%.6g", r.ip) + " 0.0 1\n";
  }
  return t;
}

// Syscal Pro export, tab-separated (leading tab) or blank-separated with
// the array name first.
inline std::string survey_syscal(const Survey& s, bool tabs) {
  const char* names[] = {"Spa.1", "Spa.2", "Spa.3", "Spa.4", "Rho", "Dev.", "M", "Sp", "Vp", "In", "Date"};
  std::string sep = tabs ? "\t" : " ";
  std::string t = tabs ? "" : " El-array";
  for (const char* n : names) t += sep + n;
  t += "\r\n";
  for (const SurveyReading& r : s.readings) {
    const double in = r.in_ma;
    std::string row = tabs ? "" : " Mixed / non conventional";
    for (int k : {r.a, r.b, r.m, r.n}) row += sep + printed("%.4f", s.x[k - 1]);
    row += sep + printed("%.10g", r.r * survey_flat_k(s, r)) + sep + printed("%g", r.dev) + sep + printed("%.6g", r.ip) + sep + "-3.5" +
           sep + printed("%.12g", r.r * in) + sep + printed("%.3f", in) + sep +
           (tabs ? "8/16/2011 9:12:33 AM" : "16.08.2011 09:12:33");
    t += row + "\r\n";
  }
  return t;
}

// General-array file (type 11): resistances with the elevations in a
// topography list (one point per electrode), or apparent resistivities of
// flat ground with the elevations in the readings.
inline std::string survey_res2dinv(const Survey& s, bool resistances) {
  std::string t = "A line\n1.0\n11\n0\nType of measurement (0=app. resistivity,1=resistance)\n";
  t += std::string(resistances ? "1" : "0") + "\n" + std::to_string(s.readings.size()) + "\n1\n0\n";
  for (const SurveyReading& r : s.readings) {
    t += "4";
    for (int k : {r.a, r.b, r.m, r.n})
      t += " " + printed("%.4f", s.x[k - 1]) + " " + printed("%.4f", resistances ? 0.0 : s.z[k - 1]);
    t += " " + printed("%.12g", resistances ? r.r : r.r * survey_flat_k(s, r)) + "\n";
  }
  if (resistances) {
    t += "Topography in separate list\n2\n" + std::to_string(s.x.size()) + "\n";
    for (size_t k = 0; k < s.x.size(); ++k) t += printed("%.4f", s.x[k]) + " " + printed("%.6f", s.z[k]) + "\n";
    t += "1\n0\n0\n0\n0\n";
  } else {
    t += "0\n0\n0\n0\n0\n";
  }
  return t;
}
