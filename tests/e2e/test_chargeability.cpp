// The chargeability step end to end: the bundled synthetic line (a block
// 10 times more conductive than its host and 10 times more chargeable) is
// recovered, the resistivity results do not change, bad chargeability
// input stops the run with a clear message, and forward mode gives the
// apparent chargeability of a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string example = fixture("../../examples/chargeability_line");

void copy_example(const RunFolder& dir, bool with_chargeability = true) {
  for (const char* name : {"Tovik.in", "protocol.dat", "chargeability.dat"})
    if (with_chargeability || std::string(name) != "chargeability.dat")
      dir.copy_in(example + "/" + name, name);
}

struct Cell {
  double x, z, m, sens;
};

std::vector<Cell> read_section(const RunFolder& dir) {
  std::vector<Cell> cells;
  std::istringstream in(dir.read("f001_ip.dat"));
  Cell c;
  while (in >> c.x >> c.z >> c.m >> c.sens) cells.push_back(c);
  return cells;
}

// Value after `label` on the last line of `text` that holds it.
double last_value_after(const std::string& text, const std::string& label) {
  double v = -1.0;
  for (const std::string& line : lines_of(text)) {
    size_t p = line.find(label);
    if (p != std::string::npos) v = std::atof(line.c_str() + p + label.size());
  }
  return v;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

TEST(ChargeabilityInversion, RecoversTheChargeableBlockOfTheSyntheticLine) {
  RunFolder dir;
  copy_example(dir);
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(r.exit_status, 0) << r.console;
  EXPECT_EQ(last_line(r.console), " All ok");
  EXPECT_NE(r.console.find(" Chargeability converged - writing the chargeability results"),
            std::string::npos) << r.console;
  const std::string log = dir.read("Tovik.out");
  double misfit = last_value_after(log, "Chargeability final RMS misfit:");
  EXPECT_GT(misfit, 0.0);
  EXPECT_LE(misfit, 1.1);

  std::vector<Cell> cells = read_section(dir);
  ASSERT_GT(cells.size(), 100u);
  std::vector<double> core, host;
  for (const Cell& c : cells) {
    EXPECT_GE(c.m, 0.0);
    EXPECT_LT(c.m, 1000.0);
    // The block spans x 9..14 m and depths 1..3 m (elevation -3..-1); its
    // core lies a cell or more inside its edges.
    if (c.x > 10 && c.x < 13 && c.z < -1.5 && c.z > -2.5) core.push_back(c.m);
    // Host cells the readings see well: the upper metres away from the block.
    if ((c.x > 1 && c.x < 6) || (c.x > 17 && c.x < 22))
      if (c.z > -1.5) host.push_back(c.m);
  }
  ASSERT_FALSE(core.empty());
  ASSERT_FALSE(host.empty());
  for (double m : core) EXPECT_NEAR(m, 100.0, 30.0) << "block core";
  EXPECT_NEAR(median(host), 10.0, 2.0) << "host";

  // The data fit: one line per reading after the header, normalised errors
  // whose RMS is the misfit reported.
  std::vector<std::string> fit = lines_of(dir.read("f001_iperr.dat"));
  ASSERT_EQ(fit.size(), 196u);
  double sum = 0.0;
  for (size_t i = 1; i < fit.size(); ++i) {
    double e = std::atof(fit[i].c_str());
    sum += e * e;
  }
  EXPECT_NEAR(std::sqrt(sum / 195), misfit, 0.01);
  const std::string vtk = dir.read("f001_ip.vtk");
  EXPECT_NE(vtk.find("SCALARS Chargeability(mV/V) double 1"), std::string::npos);
  EXPECT_EQ(dishonest_numbers(dir, false, {"chargeability.dat"}), "");
}

// The chargeability step adds files; the resistivity results stay byte for byte.
TEST(ChargeabilityInversion, LeavesTheResistivityResultsAsTheyWere) {
  RunFolder with, without;
  copy_example(with);
  copy_example(without, false);
  ASSERT_EQ(run_tovik_in(with).exit_status, 0);
  RunResult r = run_tovik_in(without);
  ASSERT_EQ(r.exit_status, 0);
  for (const char* name : {"f001_res.dat", "f001_res.vtk", "f001_err.dat", "f001.001_res.dat"})
    EXPECT_EQ(with.read(name), without.read(name)) << name;
  for (const char* name : {"f001_ip.dat", "f001_ip.vtk", "f001_iperr.dat"}) {
    EXPECT_TRUE(with.exists(name)) << name;
    EXPECT_FALSE(without.exists(name)) << name;
  }
  EXPECT_EQ(without.read("Tovik.out").find("Chargeability"), std::string::npos);
}

// The qualitative type images the chargeabilities as it images the
// resistivities: the block stands out of its host, there is no data fit
// (an image fits no data), and the resistivity image is unchanged.
TEST(ChargeabilityInversion, QualitativeTypeImagesTheChargeableBlock) {
  RunFolder with, without;
  for (RunFolder* dir : {&with, &without}) {
    copy_example(*dir, dir == &with);
    dir->write("Tovik.in", replaced(dir->read("Tovik.in"),
                                    "1                  inverse_type 1: regularised, linear filter\n"
                                    "1 0                log data, normal regularisation\n"
                                    "1.0 8 0 1.0        tolerance, max_iterations, error_mod, alpha_aniso\n"
                                    "0.0001 0.02 0.1 10000",
                                    "3  qualitative\n1  qual_mode\n0.1 10000"));
  }
  RunResult r = run_tovik_in(with);
  ASSERT_EQ(r.exit_status, 0) << r.console;
  ASSERT_EQ(run_tovik_in(without).exit_status, 0);
  EXPECT_NE(r.console.find(" Chargeability image - writing the chargeability results"), std::string::npos)
      << r.console;
  EXPECT_EQ(with.read("f001_res.dat"), without.read("f001_res.dat"));
  EXPECT_FALSE(with.exists("f001_iperr.dat"));
  EXPECT_TRUE(with.exists("f001_ip.vtk"));
  std::vector<double> core, host;
  for (const Cell& c : read_section(with)) {
    EXPECT_LT(c.m, 1000.0);
    if (c.x > 10 && c.x < 13 && c.z < -1.5 && c.z > -2.5) core.push_back(c.m);
    if (((c.x > 1 && c.x < 6) || (c.x > 17 && c.x < 22)) && c.z > -1.5) host.push_back(c.m);
  }
  ASSERT_FALSE(core.empty());
  ASSERT_FALSE(host.empty());
  // An image is no model: only the contrast and its place are asked for.
  EXPECT_GT(median(core), 3.0 * median(host));
  EXPECT_GT(median(host), 0.0);
}

// A difference (time-lapse) inversion gives every dataset a chargeability
// section of its own, from its own readings and its own final resistivity
// model. A ground of one chargeability gives every reading that value
// whatever the resistivity, so a dataset whose readings all say 20 mV/V
// (40 in the second) must come out uniform at exactly that value.
const std::string difference_pair = fixture("../../examples/difference_pair");

// chargeability.dat for the two datasets of a protocol.dat: one block per
// dataset, its count, then its reading numbers, reading r with
// values[dataset] (1 + spread (r mod 5) / 4) mV/V; "" unless it has two.
std::string two_dataset_chargeabilities(const std::string& protocol_text, const double* values,
                                        double spread = 0.0) {
  std::istringstream protocol(protocol_text);
  std::string ip = "1 0.05\n", line;
  int datasets = 0;
  while (std::getline(protocol, line) && !line.empty() && datasets < 2) {
    int count = std::atoi(line.c_str());
    ip += line + "\n";
    for (int k = 0; k < count && std::getline(protocol, line); ++k) {
      const int r = std::atoi(line.c_str());
      ip += std::to_string(r) + " " +
            std::to_string(values[datasets] * (1.0 + spread * (r % 5) / 4.0)) + "\n";
    }
    ++datasets;
  }
  return datasets == 2 ? ip : "";
}

TEST(ChargeabilityInversion, DifferenceInversionGivesEachDatasetItsOwnSection) {
  RunFolder with, without;
  for (RunFolder* dir : {&with, &without})
    for (const char* name : {"Tovik.in", "protocol.dat"})
      dir->copy_in(difference_pair + "/" + name, name);
  const double values[2] = {20.0, 40.0};
  const std::string ip = two_dataset_chargeabilities(with.read("protocol.dat"), values);
  ASSERT_NE(ip, "");
  with.write("chargeability.dat", ip);
  RunResult r = run_tovik_in(with);
  ASSERT_EQ(r.exit_status, 0) << r.console;
  ASSERT_EQ(run_tovik_in(without).exit_status, 0);
  for (const char* name : {"f001_res.dat", "f001_err.dat", "f001_diffres.dat", "f002_res.dat",
                           "f002_diffres.dat"})
    EXPECT_EQ(with.read(name), without.read(name)) << name;
  for (int d = 0; d < 2; ++d) {
    const std::string prefix = d == 0 ? "f001" : "f002";
    ASSERT_TRUE(with.exists(prefix + "_iperr.dat")) << prefix;
    std::istringstream in(with.read(prefix + "_ip.dat"));
    Cell c;
    int cells = 0;
    while (in >> c.x >> c.z >> c.m >> c.sens) {
      ++cells;
      EXPECT_NEAR(c.m, values[d], 0.001) << prefix;
    }
    EXPECT_GT(cells, 100) << prefix;
  }
  EXPECT_EQ(r.console.find("WARNING: chargeability.dat is not used"), std::string::npos);
}

// A reading that protocol.dat's screening rejects is passed over in
// chargeability.dat too; an error given with a reading overrides the model;
// a reading marked as having no chargeability (an error beyond 1000 mV/V,
// as the importer writes it) takes no part.
TEST(ChargeabilityInversion, FollowsTheReadingsProtocolDatKeeps) {
  RunFolder dir;
  copy_example(dir);
  std::string protocol = dir.read("protocol.dat");
  // Reading 3 names electrode 99, which is not in the electrode list.
  size_t line3 = protocol.find("\n3 ");
  ASSERT_NE(line3, std::string::npos);
  size_t end3 = protocol.find('\n', line3 + 1);
  protocol.replace(line3, end3 - line3, "\n3 99 5 2 6 1.0e+01");
  dir.write("protocol.dat", protocol);
  std::string ip = dir.read("chargeability.dat");
  size_t line5 = ip.find("\n5 ");
  size_t end5 = ip.find('\n', line5 + 1);
  ip.replace(line5, end5 - line5, ip.substr(line5, end5 - line5) + " 7.5   own error");
  ip = replaced(ip, "\n9 ", "\n9 0 1e6 no chargeability, was ");
  dir.write("chargeability.dat", ip);
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(r.exit_status, 0) << r.console;
  std::vector<std::string> fit = lines_of(dir.read("f001_iperr.dat"));
  ASSERT_EQ(fit.size(), 194u);  // header and 193 readings
  // Reading 5 is the fourth line of readings; its error column says 7.500.
  std::istringstream line(fit[4]);
  double normalised, observed, calculated, error;
  line >> normalised >> observed >> calculated >> error;
  EXPECT_EQ(error, 7.5) << fit[4];
}

// The resistivity inversion's refined step computes its Jacobian along
// with its forward solution, and the chargeability step uses it instead of
// solving the final model once more. The sections, data fits and every
// resistivity result must be those of the step's own solution bit for bit,
// with one forward solution fewer: with singularity removal (whose
// Jacobian takes the plain point-source fields too) and a sensitivity map
// (which must still see the last iteration's Jacobian), with true data
// (scaled by the final model's resistances), and in a difference inversion
// (two datasets, resistances before the background is subtracted).
struct KeptJacobianCase {
  const char* name;
  bool difference;                // the difference pair instead of the line
  const char* from;               // edit of Tovik.in ("" = none)
  const char* to;
  std::vector<std::string> files; // results compared
};

void PrintTo(const KeptJacobianCase& c, std::ostream* os) { *os << c.name; }

class ChargeabilityKeptJacobian : public ::testing::TestWithParam<KeptJacobianCase> {};

// The run log without its timing: the lines up to the timing report, less
// the step's line of seconds.
std::string log_without_timing(const std::string& log) {
  std::string out;
  for (const std::string& line : lines_of(log)) {
    if (line.find("Timing Summary") != std::string::npos) break;
    if (line.find("Chargeability step took") == std::string::npos) out += line + "\n";
  }
  return out;
}

TEST_P(ChargeabilityKeptJacobian, GivesTheResultsOfTheFinalModelsOwnSolution) {
  const KeptJacobianCase& c = GetParam();
  std::map<std::string, std::string> inputs;
  const std::string source = c.difference ? difference_pair : example;
  {
    RunFolder scratch;
    for (const char* name : {"Tovik.in", "protocol.dat"}) {
      scratch.copy_in(source + "/" + name, name);
      inputs[name] = scratch.read(name);
    }
  }
  if (*c.from) inputs["Tovik.in"] = replaced(inputs["Tovik.in"], c.from, c.to);
  if (c.difference) {
    // Not uniform, which the start alone would fit without a search.
    const double values[2] = {15.0, 35.0};
    inputs["chargeability.dat"] = two_dataset_chargeabilities(inputs["protocol.dat"], values, 0.4);
  } else {
    RunFolder scratch;
    scratch.copy_in(example + "/chargeability.dat", "chargeability.dat");
    inputs["chargeability.dat"] = scratch.read("chargeability.dat");
  }
  ASSERT_NE(inputs["chargeability.dat"], "");
  RunFolder kept, own;
  RunResult k = run_tovik_on_texts(kept, inputs);
  RunResult o = run_tovik_on_texts(own, inputs,
                                   [](::Run& run) { run.inverse_tuning.keep_final_jacobian = false; });
  ASSERT_EQ(k.exit_status, 0) << k.console;
  ASSERT_EQ(o.exit_status, 0) << o.console;
  const std::string kept_log = kept.read("Tovik.out"), own_log = own.read("Tovik.out");
  EXPECT_NE(kept_log.find(" Chargeability converged"), std::string::npos) << kept_log;
  EXPECT_EQ(log_without_timing(kept_log), log_without_timing(own_log));
  for (const std::string& name : c.files) {
    ASSERT_TRUE(kept.exists(name)) << name;
    EXPECT_EQ(kept.read(name), own.read(name)) << name;
  }
  // Fewer forward solutions: one assembly per wavenumber fewer for every
  // dataset whose step took the kept Jacobian.
  const std::string assemblies = "Number of calls to form element equations:";
  EXPECT_LT(last_value_after(kept_log, assemblies), last_value_after(own_log, assemblies));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ChargeabilityKeptJacobian,
    ::testing::Values(
        KeptJacobianCase{"LogData", false, "", "",
                         {"f001_ip.dat", "f001_ip.vtk", "f001_iperr.dat", "f001_res.dat",
                          "f001_err.dat"}},
        KeptJacobianCase{"RemovalAndSensitivityMap", false, "1 4 3.0 0 0 ", "1 4 3.0 1 1 ",
                         {"f001_ip.dat", "f001_ip.vtk", "f001_iperr.dat", "f001_res.dat",
                          "f001_res.vtk", "f001_sen.dat", "f001_err.dat"}},
        KeptJacobianCase{"TrueData", false, "1 0                log data", "0 0 true data",
                         {"f001_ip.dat", "f001_iperr.dat", "f001_res.dat", "f001_err.dat"}},
        KeptJacobianCase{"Difference", true, "", "",
                         {"f001_ip.dat", "f001_iperr.dat", "f002_ip.dat", "f002_iperr.dat",
                          "f001_diffres.dat", "f002_diffres.dat", "f002_res.dat"}}),
    [](const ::testing::TestParamInfo<KeptJacobianCase>& info) {
      return std::string(info.param.name);
    });

struct BadInput {
  const char* name;
  const char* from;      // text of chargeability.dat to replace ("" = whole file)
  const char* to;
  const char* message;   // the FATAL line the run log must hold
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class ChargeabilityInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(ChargeabilityInput, StopsWithAClearMessage) {
  const BadInput& c = GetParam();
  RunFolder dir;
  copy_example(dir);
  std::string text = dir.read("chargeability.dat");
  dir.write("chargeability.dat", *c.from ? replaced(text, c.from, c.to) : std::string(c.to));
  RunResult r = run_tovik_in(dir);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(last_line(r.console), " FATAL error");
  EXPECT_NE(dir.read("Tovik.out").find(c.message), std::string::npos) << dir.read("Tovik.out");
  EXPECT_FALSE(dir.exists("f001_ip.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    Bad, ChargeabilityInput,
    ::testing::Values(
        BadInput{"CountDiffers", "195                 readings", "194 readings",
                 " FATAL: chargeability.dat announces 194 readings for dataset 1, protocol.dat 195"},
        BadInput{"ReadingNumberDiffers", "\n7 ", "\n8 ",
                 ": reading number 8 where protocol.dat has reading 7 - both files must list"},
        BadInput{"NegativeFloor", "1 0.03 ", "-1 0.03 ",
                 " FATAL: chargeability.dat, record 1: the error floor"},
        BadInput{"NoDataset", "", "1 0.03\n",
                 " FATAL: chargeability.dat ends before the chargeabilities of dataset 1"},
        BadInput{"UnreadableValue", "\n9 ", "\n9 x",
                 "chargeability.dat"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// Forward mode: a uniform chargeability gives every reading that apparent
// chargeability exactly (every potential grows by 1 / (1 - eta)); a more
// chargeable block raises the readings that see it most, never beyond the
// block's value, and lowers some wide dipole-dipole readings beside it
// below the host's value, even below 0, where their sensitivity to the
// block is negative. The
// synthetic resistances keep their file and layout.
TEST(ChargeabilityForwardRun, WritesTheApparentChargeabilityOfAModel) {
  RunFolder plain, uniform, block;
  const std::string forward = fixture("../../examples/forward_line");
  for (const RunFolder* d : {&plain, &uniform, &block}) {
    d->copy_in(forward + "/Tovik.in", "Tovik.in");
    d->copy_in(forward + "/protocol.dat", "protocol.dat");
  }
  uniform.write("chargeability_model.dat", "1\n1 1794 50\n");
  // Per element: the block of forward_line (elements 741..999 hold it) 200, the rest 10.
  std::string per_element = "0   one record per element\n";
  for (int e = 1; e <= 1794; ++e) per_element += std::to_string(e) + (e >= 741 && e <= 999 && (e - 741) % 23 <= 5 ? " 200\n" : " 10\n");
  block.write("chargeability_model.dat", per_element);
  for (const RunFolder* d : {&plain, &uniform, &block}) ASSERT_EQ(run_tovik_in(*d).exit_status, 0);
  EXPECT_FALSE(plain.exists("Tovik_forward_ip.dat"));
  EXPECT_EQ(uniform.read("Tovik_forward.dat"), plain.read("Tovik_forward.dat"));
  std::vector<std::string> u = lines_of(uniform.read("Tovik_forward_ip.dat"));
  std::vector<std::string> b = lines_of(block.read("Tovik_forward_ip.dat"));
  ASSERT_EQ(u.size(), 434u);
  ASSERT_EQ(b.size(), 434u);
  EXPECT_EQ(std::atoi(u[0].c_str()), 433);
  double lowest = 1e9, highest = 0;
  for (size_t i = 1; i < u.size(); ++i) {
    std::istringstream lu(u[i]), lb(b[i]);
    int n, l1, l2, l3, l4;
    double mu, mb;
    lu >> n >> l1 >> l2 >> l3 >> l4 >> mu;
    lb >> n >> l1 >> l2 >> l3 >> l4 >> mb;
    EXPECT_NEAR(mu, 50.0, 1e-4) << u[i];
    EXPECT_LT(mb, 200.0) << b[i];
    lowest = std::min(lowest, mb);
    highest = std::max(highest, mb);
  }
  EXPECT_GT(highest, 20.0) << "the block shows in some readings";
  EXPECT_LT(lowest, 0.0) << "negative readings beside the block";
  EXPECT_GT(lowest, -10.0);
}

TEST(ChargeabilityForwardRun, RefusesAChargeabilityOfAThousandOrMore) {
  RunFolder dir;
  const std::string forward = fixture("../../examples/forward_line");
  dir.copy_in(forward + "/Tovik.in", "Tovik.in");
  dir.copy_in(forward + "/protocol.dat", "protocol.dat");
  dir.write("chargeability_model.dat", "2\n1 1794 10\n5 9 1000\n");
  RunResult r = run_tovik_in(dir);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(dir.read("Tovik.out").find(" FATAL: chargeability_model.dat, line 3: a chargeability must lie"
                                       " from 0 to below 1000 mV/V"),
            std::string::npos);
  EXPECT_FALSE(dir.exists("Tovik_forward.dat"));
}

}  // namespace
