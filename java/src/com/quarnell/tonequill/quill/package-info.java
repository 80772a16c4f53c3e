/**
 * Real-time playback and recording, and a small document fetcher, in the shape of
 * {@code javax.sound.sampled}: a {@link com.quarnell.tonequill.quill.QuillDevice} opens
 * {@link com.quarnell.tonequill.quill.OutputVoice}s (up to 32 mixed at once, each with its own
 * rate, gain in dB and pan) and an {@link com.quarnell.tonequill.quill.InputVoice}; all are
 * {@link java.lang.AutoCloseable}, their transfers block with timeouts while the audio threads
 * never wait, and failures of the library are
 * {@link com.quarnell.tonequill.quill.QuillException}s. {@link
 * com.quarnell.tonequill.quill.UrlFetch} fetches documents from the library's site.
 *
 * <p>Built on the native methods of {@link com.quarnell.tonequill.natdev.QuillNativeLib}, which
 * loads the library, and a few more of the same library that say why a call failed and which
 * site it fetches from. The library is loaded from {@code java.library.path}, from the file the system property
 * {@code quillnat.library.path} names, or from the copy inside its jar.
 *
 * <p>Threads: every class says what may overlap. In short, any thread may call anything; one
 * thread at a time transfers samples on a voice; the lifecycle calls of a device and its voices
 * are serialised on the device.
 */
package com.quarnell.tonequill.quill;
