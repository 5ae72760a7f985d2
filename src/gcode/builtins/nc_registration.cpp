// The registration of a channel's NC types and built-ins into one compilation.

#include <array>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/flat_name_map.h"
#include "core/symbol_tables.h"
#include "gcode/builtins/nc_natives.h"
#include "gcode/gprocessor_nc2.h"

namespace Karsto {

namespace {

// One step: declare these types (in this order); the built-ins up to and including the
// row `through` use no type of a later step. Every type is declared before the first
// built-in is made.
struct RegistrationStep {
    std::array<NcTypeId, 2> types;
    size_t typeCount;
    NcNativeId through;
};

constexpr std::array<RegistrationStep, 10> kSteps{{
    {{NcTypeId::unitlength}, 1, NcNativeId::FunctionNativeUnitlSet},
    {{NcTypeId::unitangle}, 1, NcNativeId::FunctionNativeUnitaSet},
    {{NcTypeId::unittime}, 1, NcNativeId::FunctionNativeUnitvSet},
    {{}, 0, NcNativeId::FunctionNativeMoveCircle3d},
    {{NcTypeId::feedmodetype}, 1, NcNativeId::FunctionNativeRadiusprecisionLimitSet},
    {{NcTypeId::feedinterpolationtype}, 1, NcNativeId::FunctionNativeToolparamSet},
    {{NcTypeId::tooltype}, 1, NcNativeId::FunctionNativeRunfile},
    {{NcTypeId::smoothingmaintype, NcTypeId::smoothingsubtype}, 2, NcNativeId::FunctionNativeDynOvrSet},
    {{NcTypeId::referencetype}, 1, NcNativeId::FunctionNativeCircleCenterReferenceSet},
    {{NcTypeId::trcparamtype}, 1, NcNativeId::FunctionNativeAutoAccurateStopSet},
}};

// Every row is added by some step, in order, and every NC type a row uses (and every
// type a structure's field uses) is declared by its step or an earlier one; every type
// is declared exactly once.
constexpr bool stepsComplete() {
    std::array<bool, kNcTypeCount> declared{};
    auto usable = [&declared](NcValue kind) {
        const std::optional<NcTypeId> type = ncTypeOf(kind);
        return !type || declared[static_cast<size_t>(*type)];
    };
    size_t next = 0;
    for (const RegistrationStep& step : kSteps) {
        for (size_t i = 0; i < step.typeCount; ++i) {
            const auto index = static_cast<size_t>(step.types[i]);
            if (declared[index]) return false;
            for (const NcStructField& field : kNcTypeRows[index].fields)
                if (!usable(field.kind)) return false;
            declared[index] = true;
        }
        const auto through = static_cast<size_t>(step.through);
        if (through < next) return false;
        for (; next <= through; ++next) {
            const NcNativeRow& row = kNcNativeRows[next];
            if (!usable(row.returns)) return false;
            for (const NcParamRow& param : row.params)
                if (!usable(param.kind)) return false;
        }
    }
    for (bool isDeclared : declared)
        if (!isDeclared) return false;
    return next == kNcNativeCount;
}
static_assert(stepsComplete());

} // namespace

namespace {

// The built-ins by name, listed once per process.
const FlatNameMap<NcNativeId>& nativesByName() {
    static const FlatNameMap<NcNativeId> byName = [] {
        FlatNameMap<NcNativeId> map;
        map.reserve(kNcNativeCount, 16 * kNcNativeCount);
        for (size_t i = 0; i < kNcNativeCount; ++i) map.insert(kNcNativeRows[i].name, static_cast<NcNativeId>(i));
        return map;
    }();
    return byName;
}

// Makes a built-in of the channel when a compile first asks for its name, with the
// reference the compile holds on it while it lasts: the catalogue goes with the compile's
// tables and gives its references back then.
class NcNativeCatalogue final : public ScopeCatalogue<Function> {
public:
    NcNativeCatalogue(GProcessorNc2* processor, const NcTypes& types) : processor_(processor), types_(types) {}
    ~NcNativeCatalogue() override {
        for (FunctionNative* native : made_) native->release();
    }
    NcNativeCatalogue(const NcNativeCatalogue&) = delete;
    NcNativeCatalogue& operator=(const NcNativeCatalogue&) = delete;

    Function* make(const std::string& name) override {
        const NcNativeId* id = nativesByName().find(name);
        if (id == nullptr) return nullptr;
        made_.reserve(made_.size() + 1); // the append below cannot fail after the new
        FunctionNative* native = makeNcNative(*id, processor_, types_);
        native->retain();
        made_.push_back(native);
        return native;
    }

private:
    GProcessorNc2* processor_;
    NcTypes types_;
    std::vector<FunctionNative*> made_;
};

} // namespace

void GProcessorNc2::registerNatives(SymbolTables& symbols, std::vector<FunctionNative*>&) {
    NcTypes types;
    for (const RegistrationStep& step : kSteps)
        for (size_t i = 0; i < step.typeCount; ++i) declareNcType(symbols, types, step.types[i]);
    symbols.addFunctionCatalogue(std::make_unique<NcNativeCatalogue>(this, types));
}

} // namespace Karsto
