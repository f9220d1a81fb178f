#include "lfe/foundation/configuration.h"

#include <vector>

#include "lfe/foundation/default_tables.h"
#include "lfe/foundation/sparse_function.h"

namespace LFE {

ConfigurationParameters::ConfigurationParameters() { AppendDefaultTables(*this); }

// Every member is first built from its declaration, which registers it in this
// set's own list in declaration order, and then takes the other's value or
// rows. Copying the list or the members' registrations instead would leave
// this set pointing into the source.
ConfigurationParameters::ConfigurationParameters(const ConfigurationParameters& other) { *this = other; }

Configuration::Configuration() : configuration(GetDefaultConfiguration()) {}

Configuration::Configuration(const Configuration& other) : configuration(other.configuration) {}

Configuration& Configuration::operator=(const Configuration& other) {
  configuration = other.configuration;
  return *this;
}

void Configuration::Configure(const ConfigurationParameters& parameters) { configuration = parameters; }

const ConfigurationParameters& Configuration::GetDefaultConfiguration() {
  // Built once, thread-safely, whichever translation unit asks first; left
  // alive at exit because engine tasks that are not awaited may still copy it.
  static const ConfigurationParameters* const defaultConfig = new ConfigurationParameters();
  return *defaultConfig;
}

void Configuration::SetSparseFunctionFromParamPairs(SparseFunction& function,
                                                    const VectorParameter<ParamSparseFunctionPair>& pairs) {
  const std::vector<ParamSparseFunctionPair>& rows = pairs;
  for (const ParamSparseFunctionPair& row : rows) function.Add(row.x, row.y);
}

namespace {

// Builds the default set during static initialisation, before any thread
// starts, so that no engine call pays for it.
[[maybe_unused]] const ConfigurationParameters& kDefaultBuiltBeforeMain = Configuration::GetDefaultConfiguration();

}  // namespace

}  // namespace LFE
