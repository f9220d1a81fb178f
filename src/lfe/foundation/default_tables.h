#pragma once

namespace LFE {

class ConfigurationParameters;

// Appends the built-in default rows to the fifteen list settings of a newly
// built set, list by list in a fixed order (tone curve; the two white-point
// gain lists; the two reconstruction-filter lists; sharpening curve; bad
// lambdas; grain statistics; unsharp-mask amount over gain; the four
// unsharp-mask scale curves; noise strength over gain; parallax curve). It
// neither clears nor sorts a list. Each filter descriptor is created once;
// copies of the set share it.
void AppendDefaultTables(ConfigurationParameters& parameters);

}  // namespace LFE
