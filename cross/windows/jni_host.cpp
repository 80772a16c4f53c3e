// Drives a build of the library through its 29 JNI exports without a JVM: the library is loaded
// as a plain DLL (or shared object) and called with a JNIEnv whose function table is this
// program's own, over plain C++ arrays and strings. Every entry the library is not expected to
// call aborts with its name. The cases follow QuillNativeLib's javadoc; the audio case needs the
// headless sound server (its env sourced), the loadURL cases a site served by
// cross/linux/http_serve on the port the library's site prefix names.
//
//   jni_host LIBRARY [SITE_PREFIX]      prints one line per case, then "N passed, N failed"
//
// Builds for Windows (mingw-w64, with cross/windows/jni_md.h) and natively on Linux against the
// JDK's own headers; only openLibrary and findSymbol differ.
#include <jni.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// --- loading: the only platform-specific part -------------------------------------------------

#ifdef _WIN32
void* openLibrary(const char* path, std::string& why) {
    HMODULE module = LoadLibraryA(path);
    // The reason is written only on failure, so the caller reads it only after a null return.
    if (!module)
        why = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}
void* findSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
#else
void* openLibrary(const char* path, std::string& why) {
    // RTLD_NOW resolves every symbol while loading, so an unresolved one fails here with a message
    // and not in the middle of a case. RTLD_LOCAL keeps the library's symbols out of later lookups
    // by other libraries.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        why = dlerror();
    return handle;
}
void* findSymbol(void* library, const char* name) {
    return dlsym(library, name);
}
#endif

// --- the objects the library is handed: arrays and strings of our own ------------------------

enum class Kind { Bytes, Shorts, Ints, String };

// What a handle points at in this program: as() turns an Object's address into a jobject type and
// object() turns it back. Only the member that kind selects holds data, the others stay empty. The
// handle is good only while the Object lives, which in the cases means until the enclosing block
// ends.
struct Object {
    Kind kind;
    std::vector<jbyte> bytes;
    std::vector<jshort> shorts;
    std::vector<jint> ints;
    std::string utf;

    jsize length() const {
        switch (kind) {
            case Kind::Bytes: return static_cast<jsize>(bytes.size());
            case Kind::Shorts: return static_cast<jsize>(shorts.size());
            case Kind::Ints: return static_cast<jsize>(ints.size());
            case Kind::String: return static_cast<jsize>(utf.size());
        }
        return 0;
    }
};

// What the library did with the environment during one case: faults a JVM would report (or
// crash on) are collected here, and the case fails on any of them.
struct Ledger {
    // Raised by each successful get and lowered by its release; a JNI_COMMIT release leaves it as
    // it is. main requires 0 at the end of a case.
    int pins = 0;          // elements, critical regions and strings not yet released
    int critical = 0;      // critical regions open now
    // Set by the region functions when a range is out of bounds, and cleared by ExceptionClear.
    bool pending = false;  // an exception a JVM would have raised and not yet cleared
    std::vector<std::string> faults;
};
// Shared by all the environment functions below. main replaces it before each case, so that one
// case's faults and pins do not count against the next.
Ledger ledger;

// Records and carries on, so the case runs to its end; main then reports the first entry only.
void fault(const std::string& what) {
    ledger.faults.push_back(what);
}

// Common entry check for the functions that expect one particular kind. Null or another kind gives
// a fault and a null return, which callers must test before they touch the elements. A call inside
// a critical region is a fault as well, because JNI forbids it there, but the object is still
// returned and the call completes.
Object* object(jobject handle, Kind kind, const char* call) {
    auto* o = reinterpret_cast<Object*>(handle);
    if (!o) {
        fault(std::string(call) + " on null");
        return nullptr;
    }
    if (o->kind != kind) {
        fault(std::string(call) + " on an object of another kind");
        return nullptr;
    }
    if (ledger.critical > 0 && std::strcmp(call, "ReleasePrimitiveArrayCritical") != 0)
        fault(std::string(call) + " inside a critical region");
    return o;
}

// Picks the vector that belongs to an element type. The general template has no body, so a use
// with a type other than jbyte, jshort or jint fails at link time.
template <typename T>
std::vector<T>& elementsOf(Object& o);
template <>
std::vector<jbyte>& elementsOf(Object& o) {
    return o.bytes;
}
template <>
std::vector<jshort>& elementsOf(Object& o) {
    return o.shorts;
}
template <>
std::vector<jint>& elementsOf(Object& o) {
    return o.ints;
}

// Elements are handed out as a copy, as a JVM may: what is not released is not copied back.
template <typename T, Kind K>
T* JNICALL getElements(JNIEnv*, jarray array, jboolean* isCopy) {
    // T and K have to be given as a matching pair: K is what object() verifies, while T decides
    // which vector is read.
    Object* o = object(array, K, "Get<Type>ArrayElements");
    if (!o)
        return nullptr;
    auto& values = elementsOf<T>(*o);
    // One element more than the array has, so even an empty array gets an allocation of its own.
    // The extra element is not initialised and is not copied back on release.
    T* copy = new T[values.size() + 1];
    std::memcpy(copy, values.data(), values.size() * sizeof(T));
    // JNI lets the caller pass null when it does not care whether it got a copy.
    if (isCopy)
        *isCopy = JNI_TRUE;
    ++ledger.pins;
    return copy;
}

// Mode 0 copies the elements back and frees them, JNI_COMMIT copies back but keeps the buffer and
// its pin, and JNI_ABORT frees without copying. A null array records two faults, one from object()
// and one here.
template <typename T, Kind K>
void JNICALL releaseElements(JNIEnv*, jarray array, T* elements, jint mode) {
    Object* o = object(array, K, "Release<Type>ArrayElements");
    if (!o || !elements)
        return fault("Release<Type>ArrayElements of nothing");
    auto& values = elementsOf<T>(*o);
    // Copies the whole array, not just the changed part, so the pointer must be the one
    // getElements returned for this same array.
    if (mode == 0 || mode == JNI_COMMIT)
        std::memcpy(values.data(), elements, values.size() * sizeof(T));
    if (mode == 0 || mode == JNI_ABORT) {
        delete[] elements;
        --ledger.pins;
    }
}

template <typename T, Kind K>
void JNICALL getRegion(JNIEnv*, jarray array, jsize start, jsize count, T* to) {
    Object* o = object(array, K, "Get<Type>ArrayRegion");
    if (!o)
        return;
    auto& values = elementsOf<T>(*o);
    // The negative tests come first, so the sum is formed from two non-negative values in size_t
    // and cannot wrap: start INT_MAX with count 1 gives 2147483648, which is beyond any 16-element
    // array. A start equal to the size with count 0 passes.
    if (start < 0 || count < 0 || static_cast<size_t>(start) + count > values.size()) {
        ledger.pending = true;  // ArrayIndexOutOfBoundsException
        // The fault is kept beside the exception, so the case fails even if the library clears the
        // exception and goes on.
        return fault("Get<Type>ArrayRegion out of bounds");
    }
    std::memcpy(to, values.data() + start, static_cast<size_t>(count) * sizeof(T));
}

template <typename T, Kind K>
void JNICALL setRegion(JNIEnv*, jarray array, jsize start, jsize count, const T* from) {
    Object* o = object(array, K, "Set<Type>ArrayRegion");
    if (!o)
        return;
    auto& values = elementsOf<T>(*o);
    // Same bounds rule as getRegion. A bad range writes nothing at all, not even the part that
    // would fit.
    if (start < 0 || count < 0 || static_cast<size_t>(start) + count > values.size()) {
        ledger.pending = true;
        return fault("Set<Type>ArrayRegion out of bounds");
    }
    std::memcpy(values.data() + start, from, static_cast<size_t>(count) * sizeof(T));
}

// Accepts all three array kinds, so it cannot use object(), which insists on a single one, and
// makes the null, kind and critical-region checks itself.
jsize JNICALL getArrayLength(JNIEnv*, jarray array) {
    auto* o = reinterpret_cast<Object*>(array);
    if (!o || o->kind == Kind::String) {
        fault("GetArrayLength of a non-array");
        return 0;
    }
    if (ledger.critical > 0)
        fault("GetArrayLength inside a critical region");
    return o->length();
}

// Critical regions hand out the elements themselves, as a JVM that pins does.
void* JNICALL getCritical(JNIEnv*, jarray array, jboolean* isCopy) {
    auto* o = reinterpret_cast<Object*>(array);
    if (!o || o->kind == Kind::String) {
        fault("GetPrimitiveArrayCritical of a non-array");
        return nullptr;
    }
    if (isCopy)
        *isCopy = JNI_FALSE;
    // Two counts for two rules: pins shows at the end of the case that the region was never
    // released, while critical makes other calls fault as long as it is open.
    ++ledger.pins;
    ++ledger.critical;
    // The library works directly on the Object's vector, so its writes are visible at once and
    // nothing needs copying back on release.
    switch (o->kind) {
        case Kind::Bytes: return o->bytes.data();
        case Kind::Shorts: return o->shorts.data();
        case Kind::Ints: return o->ints.data();
        case Kind::String: break;
    }
    return nullptr;
}

// The release mode is ignored: with no copy made, there is nothing to write back or discard.
// Nested regions are counted, so each get needs its own release before other calls are allowed
// again.
void JNICALL releaseCritical(JNIEnv*, jarray array, void* elements, jint) {
    if (!array || !elements || ledger.critical == 0)
        return fault("ReleasePrimitiveArrayCritical without a region");
    --ledger.pins;
    --ledger.critical;
}

const char* JNICALL getStringUtf(JNIEnv*, jstring string, jboolean* isCopy) {
    Object* o = object(string, Kind::String, "GetStringUTFChars");
    if (!o)
        return nullptr;
    char* copy = new char[o->utf.size() + 1];
    // Includes the terminating NUL, which the caller relies on to find the end, as it is given no
    // length.
    std::memcpy(copy, o->utf.c_str(), o->utf.size() + 1);
    if (isCopy)
        *isCopy = JNI_TRUE;
    ++ledger.pins;
    return copy;
}

// Frees the copy that getStringUtf allocated, so the pointer has to be that one and must not be
// used afterwards.
void JNICALL releaseStringUtf(JNIEnv*, jstring string, const char* chars) {
    if (!object(string, Kind::String, "ReleaseStringUTFChars") || !chars)
        return fault("ReleaseStringUTFChars of nothing");
    delete[] chars;
    --ledger.pins;
}

jboolean JNICALL exceptionCheck(JNIEnv*) {
    return ledger.pending ? JNI_TRUE : JNI_FALSE;
}
// Clears only the flag. The fault recorded with the exception stays in the ledger and still fails
// the case.
void JNICALL exceptionClear(JNIEnv*) {
    ledger.pending = false;
}

// --- every other entry: a call the library has no business making -----------------------------

// The JNI function table's entries in order, as the JDK's jni.h declares them.
// clang-format off
constexpr const char* kEntryNames[] = {
    "reserved0", "reserved1", "reserved2", "reserved3", "GetVersion", "DefineClass", "FindClass",
    "FromReflectedMethod", "FromReflectedField", "ToReflectedMethod", "GetSuperclass",
    "IsAssignableFrom", "ToReflectedField", "Throw", "ThrowNew", "ExceptionOccurred",
    "ExceptionDescribe", "ExceptionClear", "FatalError", "PushLocalFrame", "PopLocalFrame",
    "NewGlobalRef", "DeleteGlobalRef", "DeleteLocalRef", "IsSameObject", "NewLocalRef",
    "EnsureLocalCapacity", "AllocObject", "NewObject", "NewObjectV", "NewObjectA", "GetObjectClass",
    "IsInstanceOf", "GetMethodID", "CallObjectMethod", "CallObjectMethodV", "CallObjectMethodA",
    "CallBooleanMethod", "CallBooleanMethodV", "CallBooleanMethodA", "CallByteMethod",
    "CallByteMethodV", "CallByteMethodA", "CallCharMethod", "CallCharMethodV", "CallCharMethodA",
    "CallShortMethod", "CallShortMethodV", "CallShortMethodA", "CallIntMethod", "CallIntMethodV",
    "CallIntMethodA", "CallLongMethod", "CallLongMethodV", "CallLongMethodA", "CallFloatMethod",
    "CallFloatMethodV", "CallFloatMethodA", "CallDoubleMethod", "CallDoubleMethodV",
    "CallDoubleMethodA", "CallVoidMethod", "CallVoidMethodV", "CallVoidMethodA",
    "CallNonvirtualObjectMethod", "CallNonvirtualObjectMethodV", "CallNonvirtualObjectMethodA",
    "CallNonvirtualBooleanMethod", "CallNonvirtualBooleanMethodV", "CallNonvirtualBooleanMethodA",
    "CallNonvirtualByteMethod", "CallNonvirtualByteMethodV", "CallNonvirtualByteMethodA",
    "CallNonvirtualCharMethod", "CallNonvirtualCharMethodV", "CallNonvirtualCharMethodA",
    "CallNonvirtualShortMethod", "CallNonvirtualShortMethodV", "CallNonvirtualShortMethodA",
    "CallNonvirtualIntMethod", "CallNonvirtualIntMethodV", "CallNonvirtualIntMethodA",
    "CallNonvirtualLongMethod", "CallNonvirtualLongMethodV", "CallNonvirtualLongMethodA",
    "CallNonvirtualFloatMethod", "CallNonvirtualFloatMethodV", "CallNonvirtualFloatMethodA",
    "CallNonvirtualDoubleMethod", "CallNonvirtualDoubleMethodV", "CallNonvirtualDoubleMethodA",
    "CallNonvirtualVoidMethod", "CallNonvirtualVoidMethodV", "CallNonvirtualVoidMethodA",
    "GetFieldID", "GetObjectField", "GetBooleanField", "GetByteField", "GetCharField",
    "GetShortField", "GetIntField", "GetLongField", "GetFloatField", "GetDoubleField",
    "SetObjectField", "SetBooleanField", "SetByteField", "SetCharField", "SetShortField",
    "SetIntField", "SetLongField", "SetFloatField", "SetDoubleField", "GetStaticMethodID",
    "CallStaticObjectMethod", "CallStaticObjectMethodV", "CallStaticObjectMethodA",
    "CallStaticBooleanMethod", "CallStaticBooleanMethodV", "CallStaticBooleanMethodA",
    "CallStaticByteMethod", "CallStaticByteMethodV", "CallStaticByteMethodA",
    "CallStaticCharMethod", "CallStaticCharMethodV", "CallStaticCharMethodA",
    "CallStaticShortMethod", "CallStaticShortMethodV", "CallStaticShortMethodA",
    "CallStaticIntMethod", "CallStaticIntMethodV", "CallStaticIntMethodA", "CallStaticLongMethod",
    "CallStaticLongMethodV", "CallStaticLongMethodA", "CallStaticFloatMethod",
    "CallStaticFloatMethodV", "CallStaticFloatMethodA", "CallStaticDoubleMethod",
    "CallStaticDoubleMethodV", "CallStaticDoubleMethodA", "CallStaticVoidMethod",
    "CallStaticVoidMethodV", "CallStaticVoidMethodA", "GetStaticFieldID", "GetStaticObjectField",
    "GetStaticBooleanField", "GetStaticByteField", "GetStaticCharField", "GetStaticShortField",
    "GetStaticIntField", "GetStaticLongField", "GetStaticFloatField", "GetStaticDoubleField",
    "SetStaticObjectField", "SetStaticBooleanField", "SetStaticByteField", "SetStaticCharField",
    "SetStaticShortField", "SetStaticIntField", "SetStaticLongField", "SetStaticFloatField",
    "SetStaticDoubleField", "NewString", "GetStringLength", "GetStringChars", "ReleaseStringChars",
    "NewStringUTF", "GetStringUTFLength", "GetStringUTFChars", "ReleaseStringUTFChars",
    "GetArrayLength", "NewObjectArray", "GetObjectArrayElement", "SetObjectArrayElement",
    "NewBooleanArray", "NewByteArray", "NewCharArray", "NewShortArray", "NewIntArray",
    "NewLongArray", "NewFloatArray", "NewDoubleArray", "GetBooleanArrayElements",
    "GetByteArrayElements", "GetCharArrayElements", "GetShortArrayElements", "GetIntArrayElements",
    "GetLongArrayElements", "GetFloatArrayElements", "GetDoubleArrayElements",
    "ReleaseBooleanArrayElements", "ReleaseByteArrayElements", "ReleaseCharArrayElements",
    "ReleaseShortArrayElements", "ReleaseIntArrayElements", "ReleaseLongArrayElements",
    "ReleaseFloatArrayElements", "ReleaseDoubleArrayElements", "GetBooleanArrayRegion",
    "GetByteArrayRegion", "GetCharArrayRegion", "GetShortArrayRegion", "GetIntArrayRegion",
    "GetLongArrayRegion", "GetFloatArrayRegion", "GetDoubleArrayRegion", "SetBooleanArrayRegion",
    "SetByteArrayRegion", "SetCharArrayRegion", "SetShortArrayRegion", "SetIntArrayRegion",
    "SetLongArrayRegion", "SetFloatArrayRegion", "SetDoubleArrayRegion", "RegisterNatives",
    "UnregisterNatives", "MonitorEnter", "MonitorExit", "GetJavaVM", "GetStringRegion",
    "GetStringUTFRegion", "GetPrimitiveArrayCritical", "ReleasePrimitiveArrayCritical",
    "GetStringCritical", "ReleaseStringCritical", "NewWeakGlobalRef", "DeleteWeakGlobalRef",
    "ExceptionCheck", "NewDirectByteBuffer", "GetDirectBufferAddress", "GetDirectBufferCapacity",
    "GetObjectRefType", "GetModule",
};
// clang-format on
constexpr size_t kEntries = sizeof kEntryNames / sizeof kEntryNames[0];
// Every entry is pointer-sized, so equal sizes mean equal counts. A jni.h with a longer or shorter
// table stops the build here, where it would otherwise leave slots unfilled. The order of the
// names is not checked by this.
static_assert(kEntries * sizeof(void*) == sizeof(JNINativeInterface_),
              "one name per entry of the JNI function table");

// One function is generated per slot, with the slot's index as N, so the message can name the
// entry without being told which was called: unexpectedCall<6> reports FindClass.
template <size_t N>
void JNICALL unexpectedCall() {
    std::fprintf(stderr, "jni_host: the library called JNIEnv::%s, which it never should\n",
                 kEntryNames[N]);
    std::fflush(stdout);
    std::abort();
}

// Expands into one assignment for each index, slots[0] up to slots[kEntries - 1], treating the
// table as a plain array of pointers.
template <size_t... N>
void fillUnexpected(void** slots, std::index_sequence<N...>) {
    ((slots[N] = reinterpret_cast<void*>(&unexpectedCall<N>)), ...);
}

// Fills every slot with an aborting function first and then replaces the few entries the library
// may use. The order matters: filling last would overwrite the working entries. To allow the
// library another JNI call, write its function above and install it here.
JNINativeInterface_ makeTable() {
    JNINativeInterface_ table;
    fillUnexpected(reinterpret_cast<void**>(&table), std::make_index_sequence<kEntries>{});
    table.GetArrayLength = getArrayLength;
    // The table's entry takes a jbyteArray while getElements takes the base type jarray, so that
    // one template serves several entries; the cast bridges the two signatures.
    table.GetByteArrayElements =
        reinterpret_cast<decltype(table.GetByteArrayElements)>(&getElements<jbyte, Kind::Bytes>);
    table.ReleaseByteArrayElements = reinterpret_cast<decltype(table.ReleaseByteArrayElements)>(
        &releaseElements<jbyte, Kind::Bytes>);
    table.GetShortArrayElements =
        reinterpret_cast<decltype(table.GetShortArrayElements)>(&getElements<jshort, Kind::Shorts>);
    table.ReleaseShortArrayElements = reinterpret_cast<decltype(table.ReleaseShortArrayElements)>(
        &releaseElements<jshort, Kind::Shorts>);
    table.GetIntArrayElements =
        reinterpret_cast<decltype(table.GetIntArrayElements)>(&getElements<jint, Kind::Ints>);
    table.ReleaseIntArrayElements = reinterpret_cast<decltype(table.ReleaseIntArrayElements)>(
        &releaseElements<jint, Kind::Ints>);
    table.GetByteArrayRegion =
        reinterpret_cast<decltype(table.GetByteArrayRegion)>(&getRegion<jbyte, Kind::Bytes>);
    table.SetByteArrayRegion =
        reinterpret_cast<decltype(table.SetByteArrayRegion)>(&setRegion<jbyte, Kind::Bytes>);
    table.GetShortArrayRegion =
        reinterpret_cast<decltype(table.GetShortArrayRegion)>(&getRegion<jshort, Kind::Shorts>);
    table.SetShortArrayRegion =
        reinterpret_cast<decltype(table.SetShortArrayRegion)>(&setRegion<jshort, Kind::Shorts>);
    // Int arrays get the element functions but no region functions, so GetIntArrayRegion and
    // SetIntArrayRegion still abort with their names.
    table.GetPrimitiveArrayCritical = getCritical;
    table.ReleasePrimitiveArrayCritical = releaseCritical;
    table.GetStringUTFChars = getStringUtf;
    table.ReleaseStringUTFChars = releaseStringUtf;
    table.ExceptionCheck = exceptionCheck;
    table.ExceptionClear = exceptionClear;
    return table;
}

// --- the exports, by their exact names -------------------------------------------------------

#define QUILL_EXPORTS(X)                                    \
    X(createDefaultDevice, jint, )                          \
    X(deleteDevice, jint, , jint)                           \
    X(isOutputSupported, jint, , jint, jfloat, jint, jint)  \
    X(isInputSupported, jint, , jint, jfloat, jint, jint)   \
    X(createOutputStream, jint, , jint, jfloat, jint, jint) \
    X(createInputStream, jint, , jint, jfloat, jint, jint)  \
    X(deleteStream, jint, , jint)                           \
    X(open, jint, , jint)                                   \
    X(openSized, jint, , jint, jint)                        \
    X(start, jint, , jint)                                  \
    X(stop, jint, , jint)                                   \
    X(drain, jint, , jint)                                  \
    X(flush, jint, , jint)                                  \
    X(close, jint, , jint)                                  \
    X(availableSamples, jint, , jint)                       \
    X(getSamplesRemaining, jint, , jint)                    \
    X(getBufferSizeInFrames, jint, , jint)                  \
    X(getFramePosition, jint, , jint)                       \
    X(write, jint, , jint, jshortArray, jint, jint)         \
    X(read, jint, , jint, jshortArray, jint, jint)          \
    X(setGain, jint, , jint, jfloat)                        \
    X(getGain, jfloat, , jint)                              \
    X(setPan, jint, , jint, jfloat)                         \
    X(getPan, jfloat, , jint)                               \
    X(setSampleRate, jint, , jint, jfloat)                  \
    X(getSampleRate, jfloat, , jint)                        \
    X(getVersion, jint, )                                   \
    X(errorCodeToText, jint, , jint, jbyteArray, jint)      \
    X(loadURL, jint, , jstring, jbyteArray, jint, jint, jintArray)

// One function pointer per row of QUILL_EXPORTS, named after the export. The pointers are only
// usable once loadExports has returned true.
struct Exports {
// The blank third argument in a row supplies the comma before the further parameters:
// "deleteDevice, jint, , jint" becomes a pointer to jint(JNIEnv*, jclass, jint), while
// "getVersion, jint, " adds nothing after jclass.
#define QUILL_EXPORT_FIELD(name, result, ...) result(JNICALL* name)(JNIEnv*, jclass __VA_ARGS__);
    QUILL_EXPORTS(QUILL_EXPORT_FIELD)
#undef QUILL_EXPORT_FIELD
};

// Every export found under its exact name; the missing ones are listed.
bool loadExports(void* library, Exports& e) {
    // Counted, with no early return, so that one run lists all the absent names.
    int missing = 0;
// The row's name is used twice, as the field of Exports and, through #name, as the end of the
// symbol. A row must therefore be spelled exactly as the library exports it, and its types must
// match too, since the cast accepts any signature.
#define QUILL_EXPORT_LOAD(name, ...)                                                               \
    {                                                                                              \
        constexpr const char* symbol = "Java_com_quarnell_tonequill_natdev_QuillNativeLib_" #name; \
        e.name = reinterpret_cast<decltype(e.name)>(findSymbol(library, symbol));                  \
        if (!e.name) {                                                                             \
            std::printf("missing export %s\n", symbol);                                            \
            ++missing;                                                                             \
        }                                                                                          \
    }
    QUILL_EXPORTS(QUILL_EXPORT_LOAD)
#undef QUILL_EXPORT_LOAD
    return missing == 0;
}

// --- the cases ----------------------------------------------------------------------------------

constexpr jint kBadStreamPtr = -9989;
// Both codes have their texts in the errorCodeToText case below: -9989 is "Invalid stream
// pointer." and -9991 is "Buffer too small."
constexpr jint kBufferTooSmall = -9991;

// Defined before envValue and env, which point to it one after the other. In C++ a JNIEnv is an
// object holding a pointer to the function table, so a call made through env lands in the
// functions installed by makeTable.
JNINativeInterface_ table = makeTable();
JNIEnv_ envValue{&table};
JNIEnv* env = &envValue;
// Passed as the class argument of every export. It stays null because there is no class here to
// refer to.
jclass klass = nullptr;
// Filled once by loadExports in main, before any case runs; all its pointers are null until then.
Exports q;

// The fill is a visible 'x' by default, so a case can tell bytes the library wrote, a terminating
// NUL included, from bytes it left alone. The braces follow the member order of Object: kind,
// bytes, shorts, ints, utf.
Object bytes(size_t n, jbyte fill = 'x') {
    return Object{Kind::Bytes, std::vector<jbyte>(n, fill), {}, {}, {}};
}
Object shorts(size_t n) {
    return Object{Kind::Shorts, {}, std::vector<jshort>(n, 0), {}, {}};
}
Object ints(size_t n) {
    return Object{Kind::Ints, {}, {}, std::vector<jint>(n, 0), {}};
}
Object utf(const std::string& text) {
    return Object{Kind::String, {}, {}, {}, text};
}
// Wraps the address and copies nothing, so what the library writes appears in o itself.
template <typename J>
J as(Object& o) {
    return reinterpret_cast<J>(&o);
}

// The first n bytes, whatever they hold; n must not be larger than the array.
std::string text(const Object& o, size_t n) {
    return std::string(reinterpret_cast<const char*>(o.bytes.data()), n);
}

// A failed check names itself; a case fails on its first.
struct Checks {
    // Empty means that no check has failed so far. A failed check does not leave the case: the
    // following calls still run, including those that delete streams and devices.
    std::string failure;
    void operator()(bool ok, const std::string& what) {
        if (!ok && failure.empty())
            failure = what;
    }
};
// Evaluates the call once: a second evaluation would be a second call into the library.
#define CHECK_EQ(a, b)                                                     \
    do {                                                                   \
        const auto got_ = (a);                                             \
        checks(got_ == (b), #a " == " #b ": got " + std::to_string(got_)); \
    } while (false)

// The name is printed in the result line, and run gets a fresh Checks each time.
struct Case {
    const char* name;
    std::function<void(Checks&)> run;
};

// The handle answers, for a handle that was never handed out and for one that was deleted.
void deadHandleAnswers(Checks& checks, jint h) {
    Object data = shorts(8);
    // The null array here and the offset of -5 below are wrong as well, yet the answer is -1. With
    // a live stream they give kBufferTooSmall, so this shows that the handle is looked at before
    // the array.
    CHECK_EQ(q.write(env, klass, h, nullptr, 0, 4), -1);
    CHECK_EQ(q.read(env, klass, h, as<jshortArray>(data), -5, 4), -1);
    // These ten exports share one signature, which lets a single loop go through them as plain
    // function pointers.
    for (auto call : {q.open, q.start, q.stop, q.drain, q.flush, q.close, q.availableSamples,
                      q.getSamplesRemaining, q.getBufferSizeInFrames, q.getFramePosition})
        CHECK_EQ(call(env, klass, h), kBadStreamPtr);
    CHECK_EQ(q.openSized(env, klass, h, 1024), kBadStreamPtr);
    CHECK_EQ(q.setGain(env, klass, h, -6.0f), kBadStreamPtr);
    CHECK_EQ(q.setPan(env, klass, h, 0.5f), kBadStreamPtr);
    CHECK_EQ(q.setSampleRate(env, klass, h, 22050.0f), kBadStreamPtr);
    // The float getters return no error code, so a dead handle shows only as exactly 0.0f.
    checks(q.getGain(env, klass, h) == 0.0f && q.getPan(env, klass, h) == 0.0f &&
               q.getSampleRate(env, klass, h) == 0.0f,
           "getGain, getPan and getSampleRate answer 0.0f");
    // From here on h is used as a device handle as well, except for deleteStream. 0 means no
    // stream was made or the format is not supported.
    CHECK_EQ(q.createOutputStream(env, klass, h, 44100.0f, 1, 16), 0);
    CHECK_EQ(q.createInputStream(env, klass, h, 44100.0f, 1, 16), 0);
    CHECK_EQ(q.isOutputSupported(env, klass, h, 44100.0f, 1, 16), 0);
    CHECK_EQ(q.isInputSupported(env, klass, h, 44100.0f, 1, 16), 0);
    // Deleting a dead handle answers 0, the same as deleting a live one, so this result cannot
    // tell the two apart.
    CHECK_EQ(q.deleteStream(env, klass, h), 0);
    CHECK_EQ(q.deleteDevice(env, klass, h), 0);
}

// Rising zero crossings per second of a mono recording, over its loud stretch.
double toneFrequency(const std::vector<jshort>& samples, double rate, size_t& loud) {
    // Starting values that leave last below first when no sample is loud, which makes loud 0 on
    // the way out.
    size_t first = samples.size(), last = 0;
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > 2000) {
            // min keeps the earliest loud index, while last simply follows the loop to the latest
            // one. Quiet samples between them, such as the sine's own zero crossings, belong to
            // the stretch.
            first = std::min(first, i);
            last = i;
        }
    loud = last > first ? last - first : 0;
    // Under a tenth of a second, 4410 samples at 44100, counts as no tone and gives 0.
    if (loud < rate / 10)
        return 0;
    double firstCross = -1, lastCross = -1;
    long crossings = 0;
    // Leaves out 441 samples, 10 ms at 44100, at each end, where the tone starts and stops. The
    // margin is added to i and not taken from last, because the unsigned subtraction could wrap;
    // it also keeps i + 1 inside the recording.
    for (size_t i = first + 441; i + 441 < last; ++i)
        if (samples[i] < 0 && samples[i + 1] >= 0) {
            // Places the crossing between the two samples by a straight line: -100 followed by 300
            // gives -100 / -400 = 0.25, so the crossing lies at i + 0.25.
            const double at = i + samples[i] / double(samples[i] - samples[i + 1]);
            if (firstCross < 0)
                firstCross = at;
            lastCross = at;
            ++crossings;
        }
    // A number of crossings encloses one period fewer: 11 crossings spread over 441 samples are 10
    // periods, and 10 * 44100 / 441 is 1000 Hz. A single crossing has no distance to measure and
    // gives 0.
    return crossings > 1 ? (crossings - 1) * rate / (lastCross - firstCross) : 0;
}

// Builds the list in the order main runs it. The lambdas use only the globals above, apart from
// the site case, which keeps its own copy of the prefix because it runs after this function has
// returned.
std::vector<Case> cases(const std::string& site) {
    std::vector<Case> list = {
        {"getVersion is 7",
         [](Checks& checks) {
             CHECK_EQ(q.getVersion(env, klass), 7);
         }},
        {"dead handles: 0",
         [](Checks& checks) {
             deadHandleAnswers(checks, 0);
         }},
        {"dead handles: never handed out",
         [](Checks& checks) {
             deadHandleAnswers(checks, 0x3fffffff);
         }},
        {"dead handles: deleted stream and device",
         [](Checks& checks) {
             const jint device = q.createDefaultDevice(env, klass);
             checks(device != 0, "createDefaultDevice");
             const jint stream = q.createOutputStream(env, klass, device, 44100.0f, 1, 16);
             checks(stream != 0, "createOutputStream");
             // Shows that the handle works before it is deleted, so the dead answers that follow
             // come from the deletion.
             CHECK_EQ(q.getSampleRate(env, klass, stream), 44100.0f);
             CHECK_EQ(q.deleteStream(env, klass, stream), 0);
             // The device is still alive at this point, so the stream's handle must be refused on
             // its own account. The device's handle is tried after its own deletion.
             deadHandleAnswers(checks, stream);
             CHECK_EQ(q.deleteDevice(env, klass, device), 0);
             deadHandleAnswers(checks, device);
         }},
        {"write and read: array checks give BufferTooSmall",
         [](Checks& checks) {
             const jint device = q.createDefaultDevice(env, klass);
             const jint out = q.createOutputStream(env, klass, device, 44100.0f, 1, 16);
             const jint in = q.createInputStream(env, klass, device, 44100.0f, 1, 16);
             // Opened but not started, so the samples written further down stay queued and can be
             // counted. The input stream is left closed on purpose for the read below.
             CHECK_EQ(q.open(env, klass, out), 0);
             Object data = shorts(16);
             struct Range {
                 jint offset, count;
             };
             for (auto transfer : {q.write, q.read}) {
                 // Each transfer gets a stream of its own direction; the wrong direction answers
                 // -1 and would hide the array check.
                 const jint h = transfer == q.write ? out : in;
                 // A live handle with a null array, which is the counterpart of the -1 that a dead
                 // handle gives.
                 CHECK_EQ(transfer(env, klass, h, nullptr, 0, 1), kBufferTooSmall);
                 // Every range lies outside the 16 samples. The two with INT_MAX are there for the
                 // sum: in 32 bits INT_MAX + 1 wraps to a negative number, which a check of offset
                 // + count against the length would let through.
                 for (Range r : {Range{-1, 1}, Range{0, -1}, Range{0, 17}, Range{16, 1},
                                 Range{INT_MAX, 1}, Range{1, INT_MAX}})
                     CHECK_EQ(transfer(env, klass, h, as<jshortArray>(data), r.offset, r.count),
                              kBufferTooSmall);
                 // An empty range that starts right at the end is valid and moves nothing. The
                 // played stream below depends on this once its whole tone has been written.
                 CHECK_EQ(transfer(env, klass, h, as<jshortArray>(data), 16, 0), 0);
             }
             // An input stream's read of a closed stream delivers nothing; an output's takes all.
             CHECK_EQ(q.write(env, klass, out, as<jshortArray>(data), 0, 16), 16);
             // Exactly what was just written: nothing has been played, and the refused writes
             // above queued nothing.
             CHECK_EQ(q.getSamplesRemaining(env, klass, out), 16);
             CHECK_EQ(q.read(env, klass, in, as<jshortArray>(data), 0, 16), 0);
             // Wrong kinds: an input stream to write, an output stream to read.
             CHECK_EQ(q.write(env, klass, in, as<jshortArray>(data), 0, 1), -1);
             CHECK_EQ(q.read(env, klass, out, as<jshortArray>(data), 0, 1), -1);
             q.deleteStream(env, klass, out);
             q.deleteStream(env, klass, in);
             q.deleteDevice(env, klass, device);
         }},
        {"errorCodeToText: every code's text",
         [](Checks& checks) {
             // All codes from -10000 to -9986 and 0, then the neighbours just outside, -10001 and
             // -9985, and a few far ones, which share the text for unknown codes.
             const std::pair<jint, const char*> texts[] = {
                 {0, "Success"},
                 {-10000, "Host error."},
                 {-9999, "Invalid number of channels."},
                 {-9998, "Invalid sample rate."},
                 {-9997, "Invalid device ID."},
                 {-9996, "Invalid flag."},
                 {-9995, "Sample format not supported"},
                 {-9994, "Illegal combination of I/O devices."},
                 {-9993, "Insufficient memory."},
                 {-9992, "Buffer too big."},
                 {-9991, "Buffer too small."},
                 {-9990, "No callback routine specified."},
                 {-9989, "Invalid stream pointer."},
                 {-9988, "Wait Timed Out."},
                 {-9987, "Internal PortAudio Error."},
                 {-9986, "Device Unavailable."},
                 {-10001, "Illegal error number."},
                 {-9985, "Illegal error number."},
                 {-1, "Illegal error number."},
                 {5, "Illegal error number."},
                 {INT_MIN, "Illegal error number."},
             };
             for (auto [code, expected] : texts) {
                 Object out = bytes(128);
                 const jint n = q.errorCodeToText(env, klass, code, as<jbyteArray>(out), 128);
                 // The count is compared first, so a wrong n is never used as a length or an
                 // index. The last condition asks for an untouched 'x' right after the text, which
                 // means that no NUL is written.
                 checks(n == static_cast<jint>(std::strlen(expected)) && text(out, n) == expected &&
                            out.bytes[n] == 'x',
                        std::to_string(code) + " gives \"" + expected + "\"");
             }
         }},
        {"errorCodeToText: at most length - 1 bytes, the rest untouched",
         [](Checks& checks) {
             Object exact = bytes(11);  // "Host error." is 11 bytes
             CHECK_EQ(q.errorCodeToText(env, klass, -10000, as<jbyteArray>(exact), 11), 10);
             // Length 11 leaves room for 10 bytes, so the final period is dropped and the eleventh
             // byte is still the fill.
             checks(text(exact, 11) == "Host errorx", "10 bytes, the last one kept");
             // With 12 the limit is 11 bytes and the whole text fits.
             Object roomy = bytes(12);
             CHECK_EQ(q.errorCodeToText(env, klass, -10000, as<jbyteArray>(roomy), 12), 11);
             Object one = bytes(1);
             CHECK_EQ(q.errorCodeToText(env, klass, 0, as<jbyteArray>(one), 1), 0);
             checks(one.bytes[0] == 'x', "a one-byte array keeps its byte");
         }},
        {"errorCodeToText: BufferTooSmall and nothing copied",
         [](Checks& checks) {
             CHECK_EQ(q.errorCodeToText(env, klass, 0, nullptr, 16), kBufferTooSmall);
             Object out = bytes(16);
             // The length argument has to equal the array's real length of 16: one less is refused
             // just like one more, zero or a negative number.
             for (jint length : {15, 17, 0, -1})
                 CHECK_EQ(q.errorCodeToText(env, klass, 0, as<jbyteArray>(out), length),
                          kBufferTooSmall);
             checks(out.bytes == bytes(16).bytes, "the array keeps its bytes");
         }},
        {"loadURL: argument checks, the status kept",
         [](Checks& checks) {
             // Each call but the last gets one argument wrong and has its own expected answer. The
             // URL is outside the prefix throughout, so an answer other than -4 also shows that
             // the argument was checked before the prefix.
             Object data = bytes(64), status = ints(1), two = ints(2);
             // A value no HTTP status takes, so any write to the array would show in the check at
             // the end.
             status.ints[0] = 12345;
             Object url = utf("http://127.0.0.2/not-under-the-prefix");
             CHECK_EQ(
                 q.loadURL(env, klass, as<jstring>(url), nullptr, 64, 1000, as<jintArray>(status)),
                 -2);
             CHECK_EQ(q.loadURL(env, klass, as<jstring>(url), as<jbyteArray>(data), 63, 1000,
                                as<jintArray>(status)),
                      kBufferTooSmall);
             CHECK_EQ(
                 q.loadURL(env, klass, as<jstring>(url), as<jbyteArray>(data), 64, 1000, nullptr),
                 -3);
             // The status array must hold exactly one element; a longer one is refused too.
             CHECK_EQ(q.loadURL(env, klass, as<jstring>(url), as<jbyteArray>(data), 64, 1000,
                                as<jintArray>(two)),
                      kBufferTooSmall);
             CHECK_EQ(q.loadURL(env, klass, nullptr, as<jbyteArray>(data), 64, 1000,
                                as<jintArray>(status)),
                      -1);
             // Only the URL is left to object to, so this is the answer for an address outside the
             // prefix.
             CHECK_EQ(q.loadURL(env, klass, as<jstring>(url), as<jbyteArray>(data), 64, 1000,
                                as<jintArray>(status)),
                      -4);
             CHECK_EQ(status.ints[0], 12345);
         }},
        {"a stream played and recorded through the loop",
         [](Checks& checks) {
             const jint device = q.createDefaultDevice(env, klass);
             checks(device != 0, "createDefaultDevice");
             CHECK_EQ(q.isOutputSupported(env, klass, device, 44100.0f, 1, 16), 1);
             CHECK_EQ(q.isInputSupported(env, klass, device, 44100.0f, 1, 16), 1);
             const jint out = q.createOutputStream(env, klass, device, 44100.0f, 1, 16);
             const jint in = q.createInputStream(env, klass, device, 44100.0f, 1, 16);
             CHECK_EQ(q.open(env, klass, out), 0);
             // Opened with the same number as the samples to be recorded, whereas the output
             // stream takes the default size.
             CHECK_EQ(q.openSized(env, klass, in, 2 * 44100), 0);
             CHECK_EQ(q.getBufferSizeInFrames(env, klass, out), 18432);
             Object tone = shorts(44100);
             // One second of a 1000 Hz sine, 44.1 samples to a period. Its peak of 8000 is well
             // above the level of 2000 from which toneFrequency counts a sample as loud.
             for (size_t i = 0; i < tone.shorts.size(); ++i)
                 tone.shorts[i] = static_cast<jshort>(
                     std::lround(8000 * std::sin(2 * std::numbers::pi * 1000 * i / 44100.0)));
             // Two seconds for a tone of one, which leaves room for the delay of the loop before
             // the tone is heard.
             Object recorded = shorts(2 * 44100);
             // Recording starts before playback, so the beginning of the tone is not lost.
             CHECK_EQ(q.start(env, klass, in), 0);
             // Queues what the stream will take before it is started, so it has sound to play at
             // once. The count may be less than 44100; the loop below sends the rest.
             jint written = q.write(env, klass, out, as<jshortArray>(tone), 0, 44100);
             CHECK_EQ(q.start(env, klass, out), 0);
             jint got = 0;
             // Bounds the loop when no sound comes back: after 20 s it ends and the two count
             // checks below fail, so the run does not hang.
             const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             while (got < 2 * 44100 && std::chrono::steady_clock::now() < deadline) {
                 // Offers what is left of the tone in every round. Once all is written this is an
                 // empty range at offset 44100, which is valid and gives 0.
                 const jint more =
                     q.write(env, klass, out, as<jshortArray>(tone), written, 44100 - written);
                 const jint n =
                     q.read(env, klass, in, as<jshortArray>(recorded), got, 2 * 44100 - got);
                 checks(more >= 0 && n >= 0, "write and read give counts");
                 // Only positive counts move the offsets, so an error answer fails the check above
                 // without spoiling the ranges of the next round.
                 written += more > 0 ? more : 0;
                 got += n > 0 ? n : 0;
                 // 5 ms is about 220 samples at this rate, a short pause that keeps the loop from
                 // spinning while little has changed.
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             }
             CHECK_EQ(written, 44100);
             CHECK_EQ(got, 2 * 44100);
             CHECK_EQ(q.drain(env, klass, out), 0);
             // Asked after the drain, and as a lower bound, because the position may also include
             // frames beyond the 44100 of the tone.
             checks(q.getFramePosition(env, klass, out) >= 44100, "the mixer counted its frames");
             size_t loud = 0;
             // Also sets loud, so it has to run before the duration is printed and checked.
             const double hz = toneFrequency(recorded.shorts, 44100, loud);
             std::printf("     heard %.2f Hz for %.3f s\n", hz, loud / 44100.0);
             // A recording without a usable tone gives 0 Hz and fails here too.
             checks(std::fabs(hz - 1000) < 1, "the tone comes back at 1000 Hz");
             // More than 39690 samples, that is 0.9 s, from the first loud sample to the last. The
             // frequency alone would also be right for a tone that was cut short.
             checks(loud > 44100 * 9 / 10, "the tone lasts about a second");
             // Taken down in the reverse of the way it was set up: stop, close, delete the streams
             // and then the device they were made from.
             CHECK_EQ(q.stop(env, klass, out), 0);
             CHECK_EQ(q.close(env, klass, out), 0);
             CHECK_EQ(q.close(env, klass, in), 0);
             CHECK_EQ(q.deleteStream(env, klass, out), 0);
             CHECK_EQ(q.deleteStream(env, klass, in), 0);
             CHECK_EQ(q.deleteDevice(env, klass, device), 0);
         }},
    };
    // Loading needs a running server, so without a prefix the case is left out and not counted as
    // failed.
    if (site.empty())
        return list;
    // The site (cross/linux/http_serve) answers /doc with its document and anything else with 404.
    list.push_back({"loadURL into a byte array", [site](Checks& checks) {
                        // Must be built exactly as in cross/linux/http_serve: 40 lines, numbered 0
                        // to 39, 1430 bytes in all. A change to the text there has to be made here
                        // as well.
                        const std::string document = []() {
                            std::string d;
                            for (int i = 0; i < 40; ++i)
                                d += "Quillnat loopback document, line " + std::to_string(i) + "\n";
                            return d;
                        }();
                        const jint size = static_cast<jint>(document.size());
                        // The server answers the path /doc only, so the prefix has to end with the
                        // slash.
                        Object url = utf(site + "doc");
                        // Larger than the document, so the whole of it fits and the answer is the
                        // document's size and not the array's.
                        Object data = bytes(4096, 0), status = ints(1);
                        CHECK_EQ(q.loadURL(env, klass, as<jstring>(url), as<jbyteArray>(data), 4096,
                                           5000, as<jintArray>(status)),
                                 size);
                        CHECK_EQ(status.ints[0], 200);
                        checks(text(data, document.size()) == document, "the document arrived");
                        Object small = bytes(100, 0);
                        // A body longer than the array is cut to fit and is not an error: the
                        // answer is the 100 bytes stored.
                        CHECK_EQ(q.loadURL(env, klass, as<jstring>(url), as<jbyteArray>(small), 100,
                                           5000, as<jintArray>(status)),
                                 100);
                        checks(text(small, 100) == document.substr(0, 100), "its first 100 bytes");
                        // An HTTP error gives -1 but still stores the status, unlike the argument
                        // errors above, which leave it alone.
                        Object missing = utf(site + "missing");
                        CHECK_EQ(q.loadURL(env, klass, as<jstring>(missing), as<jbyteArray>(data),
                                           4096, 5000, as<jintArray>(status)),
                                 -1);
                        CHECK_EQ(status.ints[0], 404);
                    }});
    return list;
}

}  // namespace

// Returns 2 for wrong usage, 1 when the library cannot be loaded, an export is absent or a case
// fails, and 0 when everything passed.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: jni_host LIBRARY [SITE_PREFIX]\n");
        return 2;
    }
    // Unbuffered, so the lines of finished cases are already out if the library crashes or
    // unexpectedCall aborts. It has to come before the first output to stdout on this path.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::string why;
    void* library = openLibrary(argv[1], why);
    if (!library) {
        std::printf("jni_host: cannot load %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    // The cases call through q without testing its pointers, so none may run unless every export
    // was found.
    if (!loadExports(library, q)) {
        std::printf("0 passed, 1 failed\n");
        return 1;
    }
    int passed = 0, failed = 0;
    // One device is held for the whole run, as a program that plays for a while holds one: the
    // cases' own devices then share its PortAudio start-up, which takes seconds under wine. The
    // first create must succeed by itself; when it does not, later attempts show when PortAudio
    // came up, so that the cases after it still test the rest.
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    jint held = q.createDefaultDevice(env, klass);
    std::printf("%s the first createDefaultDevice succeeds (%.0f ms)\n", held ? "ok  " : "FAIL",
                1000 * seconds());
    ++(held ? passed : failed);
    // A late success lets the cases run with a device but does not take back the failure counted
    // above. The attempts stop 30 s after the first.
    for (int attempt = 2; !held && seconds() < 30; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held = q.createDefaultDevice(env, klass);
        if (held)
            std::printf("     a device came at attempt %d, %.1f s after the first\n", attempt,
                        seconds());
    }
    for (const Case& c : cases(argc > 2 ? argv[2] : "")) {
        // Also drops whatever the device creation above recorded, so the first case starts clean.
        ledger = Ledger{};
        Checks checks;
        const auto start = std::chrono::steady_clock::now();
        c.run(checks);
        // The case's own failed check takes precedence, then the first JNI fault, then pins. Only
        // one reason is printed.
        if (checks.failure.empty() && !ledger.faults.empty())
            checks.failure = "JNI misuse: " + ledger.faults.front();
        // Tested against 0 and not for being positive, so more releases than gets fail the case as
        // well.
        if (checks.failure.empty() && ledger.pins != 0)
            checks.failure = std::to_string(ledger.pins) + " pins never released";
        if (checks.failure.empty() && ledger.pending)
            checks.failure = "an exception left pending";
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        std::printf("%s %s (%.0f ms)%s%s\n", checks.failure.empty() ? "ok  " : "FAIL", c.name, ms,
                    checks.failure.empty() ? "" : ": ", checks.failure.c_str());
        // The conditional yields the counter itself, so exactly one of the two goes up for each
        // case.
        ++(checks.failure.empty() ? passed : failed);
    }
    // Released only after the last case, since the cases' devices rely on it staying open. A
    // handle of 0 means there never was one.
    if (held)
        q.deleteDevice(env, klass, held);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
