/*
 * Compiles the date and time intrinsics into LINT stack code in which dates and times are
 * nanosecond counts. Concatenation pushes calendar fields for emitUtcTimestamp, or builds a time
 * of day from hour, minute, second and millisecond, and scales the result to nanoseconds.
 * Splitting divides a count to whole seconds and lets emitUtcDate push year to second, with second
 * on top. It then stores the fields from the top down through each output's address code and pops
 * what no output takes. Each concatenation's compileCall calls getReturnType first for its
 * argument checks.
 */
#include "builtins/date_time_builtins.h"

#include <initializer_list>

#include "builtins/intrinsic_arguments.h"
#include "codegen/cast_emitter.h"
#include "codegen/operation_emitters.h"
#include "codegen/special_emitters.h"
#include "core/aparam_list.h"
#include "core/constant_factory.h"
#include "core/emitters.h"
#include "core/exception.h"
#include "core/type.h"

namespace Karsto {

namespace {

constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;
constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
// This is 86,400 times 1,000,000,000, that is 86,400,000,000,000, well inside int64_t.
constexpr int64_t kNanosecondsPerDay = 86'400 * kNanosecondsPerSecond;
constexpr int64_t kMinutesPerHour = 60;
constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kMillisecondsPerSecond = 1'000;
// Day 0, 1970-01-01, was a Thursday; Sunday counts 0.
constexpr int64_t kWeekdayOfDayZero = 4;
constexpr int64_t kDaysPerWeek = 7;

// The calendar fields UtcTimestamp takes and UtcDate gives: year, month, day, hour,
// minute, second.
constexpr int64_t kCalendarFields = 6;
constexpr int64_t kTimeFields = 3; // hour, minute, second

// Every constant is LINT so that it matches the LINT arithmetic emitted around it.
Code lint(int64_t value, const SourceSpan& span) { return makeIntConstant(value, typeLint, span); }

// The code so far multiplied by factor, then the argument's count added.
Code scaledAdd(const Code& code, int64_t factor, const AParam& argument, const SourceSpan& span) {
    // This is used as a running sum: with 1 hour and then 2 minutes, 1 * 60 + 2 gives 62 minutes.
    return code.concat(lint(factor, span))
        .concat(emitMul(typeLint, span))
        .concat(castValue(argument, typeLint, span))
        .concat(emitAdd(typeLint, span));
}

// The arguments from first on, each cast to LINT, and zeros for the calendar fields
// they leave out, then the calendar's seconds in nanoseconds.
Code calendarNanoseconds(Arguments fields, const SourceSpan& span) {
    Code code;
    for (const auto& field : fields) code = code.concat(castValue(*field, typeLint, span));
    // For example, year, month and day alone get three zeros for hour, minute and second, so
    // emitUtcTimestamp finds the six fields it takes.
    for (auto missing = static_cast<int64_t>(fields.size()); missing < kCalendarFields; ++missing)
        code = code.concat(lint(0, span));
    return code.concat(emitUtcTimestamp(span))
        .concat(lint(kNanosecondsPerSecond, span))
        .concat(emitMul(typeLint, span));
}

// A date and a time of day, each converted to its type, added.
Code dateTodSum(AParamList* parameters, Type* date, Type* timeOfDay, const SourceSpan& span) {
    const auto& arguments = parameters->positional();
    // Both values are LINT counts added as they stand, so the time of day acts as an offset from
    // the date.
    return convertedValue(*arguments[0], date, span)
        .concat(convertedValue(*arguments[1], timeOfDay, span))
        .concat(emitAdd(typeLint, span));
}

// The LINT on top into the output: cast to its type, its address, the store. The
// address code runs only now.
Code store(const AParam& output, const SourceSpan& span) {
    return emitCast(typeLint, output.type, span)
        .concat(output.addressCode())
        .concat(emitSt(output.type, span));
}

Code stores(Arguments arguments, std::initializer_list<size_t> order, const SourceSpan& span) {
    Code code;
    // Each store takes the top value, so the order names the outputs from the top of the stack
    // down: {3, 2, 1} after emitUtcDate stores second, minute and hour.
    for (size_t index : order) code = code.concat(store(*arguments[index], span));
    return code;
}

Code drop(int64_t values, const SourceSpan& span) {
    Code code;
    // There is one pop per value, each as LINT, the type every calendar field has here.
    for (int64_t i = 0; i < values; ++i) code = code.concat(emitPop(typeLint, span));
    return code;
}

// The count of the input and the calendar fields of its whole seconds; after the
// stores, what the calendar left is dropped and the milliseconds within the second go
// into the last argument.
Code splitWithMilliseconds(AParamList* parameters, Type* input,
                           std::initializer_list<size_t> fieldStores, int64_t unstored,
                           const SourceSpan& span) {
    const Arguments arguments = parameters->positional();
    return convertedValue(*arguments.front(), input, span)
        .concat(emitDup(typeLint, span))
        .concat(lint(kNanosecondsPerSecond, span))
        .concat(emitDiv(typeLint, span))
        .concat(emitUtcDate(span))
        .concat(stores(arguments, fieldStores, span))
        .concat(drop(unstored, span))
        .concat(lint(kNanosecondsPerMillisecond, span))
        .concat(emitDiv(typeLint, span))
        .concat(lint(kMillisecondsPerSecond, span))
        .concat(emitMod(typeLint, span))
        .concat(store(*arguments.back(), span));
}

// split_tod and split_ltod: the outputs hour (1), minute (2), second (3) and
// millisecond (4); day, month and year are dropped.
Code splitTimeOfDay(AParamList* parameters, Type* input, const SourceSpan& span) {
    // emitUtcDate leaves year, month, day, hour, minute and second, with second on top; storing
    // second, minute and hour leaves three fields to drop.
    return splitWithMilliseconds(parameters, input, {3, 2, 1}, kCalendarFields - kTimeFields, span);
}

// split_dt and split_ldt: the outputs year (1) to second (6) and millisecond (7).
Code splitDateAndTime(AParamList* parameters, Type* input, const SourceSpan& span) {
    // All six fields are stored, second first, so nothing is dropped.
    return splitWithMilliseconds(parameters, input, {6, 5, 4, 3, 2, 1}, 0, span);
}

} // namespace

Type* FunctionIntrinsicConcatDateTod::getReturnType(AParamList* parameters) {
    return nonformalResult(*this, parameters, typeDt);
}

void FunctionIntrinsicConcatDateTod::compileCall(Code& out, AParamList* parameters,
                                                 const SourceSpan& span) {
    // This is called for its argument checks; its result is not needed here.
    getReturnType(parameters);
    out = dateTodSum(parameters, typeDate, typeTod, span);
}

Type* FunctionIntrinsicConcatDateLtod::getReturnType(AParamList* parameters) {
    return nonformalResult(*this, parameters, typeLdt);
}

void FunctionIntrinsicConcatDateLtod::compileCall(Code& out, AParamList* parameters,
                                                  const SourceSpan& span) {
    getReturnType(parameters);
    out = dateTodSum(parameters, typeLdate, typeLtod, span);
}

Type* FunctionIntrinsicConcatDate::getReturnType(AParamList* parameters) {
    return nonformalResult(*this, parameters, typeDate);
}

void FunctionIntrinsicConcatDate::compileCall(Code& out, AParamList* parameters,
                                              const SourceSpan& span) {
    getReturnType(parameters);
    // All positional arguments are calendar fields from year down; fewer than six get zeros.
    out = calendarNanoseconds(parameters->positional(), span);
}

void FunctionIntrinsicConcatTimeOfDay::compileCall(Code& out, AParamList* parameters,
                                                   const SourceSpan& span) {
    getReturnType(parameters);
    const auto& arguments = parameters->positional();
    // For example, 1:02:03.004 gives 1 * 60 + 2 = 62, then 62 * 60 + 3 = 3,723, then 3,723 * 1,000
    // + 4 = 3,723,004 ms, and times 1,000,000 that is 3,723,004,000,000 ns.
    Code code = castValue(*arguments[0], typeLint, span);
    code = scaledAdd(code, kMinutesPerHour, *arguments[1], span);
    code = scaledAdd(code, kSecondsPerMinute, *arguments[2], span);
    code = scaledAdd(code, kMillisecondsPerSecond, *arguments[3], span);
    out = code.concat(lint(kNanosecondsPerMillisecond, span)).concat(emitMul(typeLint, span));
}

Type* FunctionIntrinsicConcatTod::getReturnType(AParamList* parameters) {
    return nonformalResult(*this, parameters, typeTod);
}

Type* FunctionIntrinsicConcatLtod::getReturnType(AParamList* parameters) {
    return nonformalResult(*this, parameters, typeLtod);
}

void FunctionIntrinsicConcatDateAndTime::compileCall(Code& out, AParamList* parameters,
                                                     const SourceSpan& span) {
    getReturnType(parameters);
    const Arguments arguments = parameters->positional();
    // The first six arguments make the calendar part and the last is milliseconds; for example,
    // 250 adds 250,000,000 ns.
    out = calendarNanoseconds(arguments.first(kCalendarFields), span)
              .concat(castValue(*arguments.back(), typeLint, span))
              .concat(lint(kNanosecondsPerMillisecond, span))
              .concat(emitMul(typeLint, span))
              .concat(emitAdd(typeLint, span));
}

Type* FunctionIntrinsicConcatDt::getReturnType(AParamList* parameters) {
    return nonformalResult(*this, parameters, typeDt);
}

Type* FunctionIntrinsicConcatLdt::getReturnType(AParamList* parameters) {
    return nonformalResult(*this, parameters, typeLdt);
}

Type* FunctionIntrinsicSplit::getReturnType(AParamList* parameters) {
    checkNonformal(parameters);
    const auto& arguments = parameters->positional();
    // Index 0 is the value being split; each later argument is an output and needs address code
    // because store emits it before emitSt.
    for (size_t number = 1; number < arguments.size(); ++number)
        checkSemantic(!arguments[number]->addressCode().empty(),
                      "Parameter number %d is not a valid left hand side value",
                      static_cast<int>(number));
    // The split intrinsics give no value; their results reach the caller only through the stores.
    return typeVoid;
}

void FunctionIntrinsicSplitDate::compileCall(Code& out, AParamList* parameters,
                                             const SourceSpan& span) {
    const Arguments arguments = parameters->positional();
    // Hour, minute and second are dropped; day (3), month (2) and year (1) stored.
    out = convertedValue(*arguments.front(), typeLdate, span)
              .concat(lint(kNanosecondsPerSecond, span))
              .concat(emitDiv(typeLint, span))
              .concat(emitUtcDate(span))
              .concat(drop(kTimeFields, span))
              .concat(stores(arguments, {3, 2, 1}, span));
}

void FunctionIntrinsicSplitTod::compileCall(Code& out, AParamList* parameters,
                                            const SourceSpan& span) {
    out = splitTimeOfDay(parameters, typeTod, span);
}

void FunctionIntrinsicSplitLtod::compileCall(Code& out, AParamList* parameters,
                                             const SourceSpan& span) {
    out = splitTimeOfDay(parameters, typeLtod, span);
}

void FunctionIntrinsicSplitDt::compileCall(Code& out, AParamList* parameters,
                                           const SourceSpan& span) {
    out = splitDateAndTime(parameters, typeDt, span);
}

void FunctionIntrinsicSplitLdt::compileCall(Code& out, AParamList* parameters,
                                            const SourceSpan& span) {
    out = splitDateAndTime(parameters, typeLdt, span);
}

// The result is typed as an integer literal, whatever the argument.
Type* FunctionIntrinsicDayOfWeek::getReturnType(AParamList* parameters) {
    return nonformalResult(*this, parameters, typeIntegerLiteral);
}

void FunctionIntrinsicDayOfWeek::compileCall(Code& out, AParamList* parameters,
                                             const SourceSpan& span) {
    // This takes the days since day 0, shifted by the weekday of day 0: day 3 gives (3 + 4) mod 7
    // = 0, which is Sunday.
    out = convertedValue(*parameters->positional().front(), typeDate, span)
              .concat(lint(kNanosecondsPerDay, span))
              .concat(emitDiv(typeLint, span))
              .concat(lint(kWeekdayOfDayZero, span))
              .concat(emitAdd(typeLint, span))
              .concat(lint(kDaysPerWeek, span))
              .concat(emitMod(typeLint, span));
}

} // namespace Karsto
