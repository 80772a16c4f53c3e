/* The machine-dependent part of the JNI headers for Windows x86-64, for the host JDK's jni.h
 * (which includes it by this name) when cross-building with mingw-w64. From the JNI
 * specification's rules: jbyte is a signed 8-bit, jint a signed 32-bit and jlong a signed 64-bit
 * integer. Windows is LLP64, so long is 32 bits there and jint is a long, as the platform's own
 * JDK declares it. On x86-64 __stdcall is the one calling convention and decorates no names. */
#ifndef _JAVASOFT_JNI_MD_H_
#define _JAVASOFT_JNI_MD_H_

#ifndef _WIN64
#error "this jni_md.h is for Windows x86-64 (mingw-w64)"
#endif

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#ifdef __cplusplus
static_assert(sizeof(jint) == 4 && static_cast<jint>(-1) < 0, "jint is a signed 32-bit integer");
static_assert(sizeof(jlong) == 8 && static_cast<jlong>(-1) < 0, "jlong is a signed 64-bit integer");
static_assert(sizeof(jbyte) == 1 && static_cast<jbyte>(-1) < 0, "jbyte is a signed 8-bit integer");
#else
_Static_assert(sizeof(jint) == 4 && (jint)-1 < 0, "jint is a signed 32-bit integer");
_Static_assert(sizeof(jlong) == 8 && (jlong)-1 < 0, "jlong is a signed 64-bit integer");
_Static_assert(sizeof(jbyte) == 1 && (jbyte)-1 < 0, "jbyte is a signed 8-bit integer");
#endif

#endif /* !_JAVASOFT_JNI_MD_H_ */
