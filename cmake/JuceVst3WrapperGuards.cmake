# The "vst3-wrapper-guards" edit: JUCE's VST3 wrapper is compiled from a copy of the installed
# juce_audio_plugin_client module in the build tree, with bounds checks that the installed wrapper
# lacks:
# - the private-data record at the end of a saved state is used only when its size fits in the
#   state (with its magic, its size field and the zero word before it); otherwise it is treated as
#   absent and the whole state goes to the processor, which finds its own chunk by its header;
# - a record that fits is read only when its counts, lengths and type markers all stay inside it
#   and its nesting is shallow; otherwise it is treated as absent, and the processor's chunk in
#   front of it still loads;
# - the VST2-compatible state path (built with JUCE_VST3_CAN_REPLACE_VST2) uses the header length,
#   bank header, chunk size, chunk-list offset and chunk range only when they fit in the state;
# - a process call with a sample count that is not from 1 to the one announced in setupProcessing
#   (more would overrun the wrapper's scratch buffers, a negative one would be taken as a size)
#   reaches no processing and leaves the host's outputs silent.
# Configuring stops if the installed wrapper no longer holds the code that the edit replaces.

function(_velmora_guard_replace text_var file expected replacement)
    string(FIND "${${text_var}}" "${expected}" first)
    string(FIND "${${text_var}}" "${expected}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        string(REGEX MATCH "^[^\n]*" first_line "${expected}")
        string(STRIP "${first_line}" first_line)
        message(FATAL_ERROR
            "vst3-wrapper-guards: ${file} does not hold exactly one copy of the code this edit "
            "replaces (starting \"${first_line}\"). JUCE has changed: review the edit in "
            "${CMAKE_CURRENT_FUNCTION_LIST_FILE} against the new wrapper.")
    endif()
    string(REPLACE "${expected}" "${replacement}" result "${${text_var}}")
    set(${text_var} "${result}" PARENT_SCOPE)
endfunction()

function(velmora_guard_juce_vst3_wrapper)
    if(NOT TARGET juce::juce_audio_plugin_client_VST3)
        return()
    endif()

    get_target_property(modules_dir juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    get_target_property(wrapper_target juce::juce_audio_plugin_client_VST3 ALIASED_TARGET)
    if(NOT wrapper_target)
        set(wrapper_target juce::juce_audio_plugin_client_VST3)
    endif()

    set(module_dir "${modules_dir}/juce_audio_plugin_client")
    set(copy_dir "${CMAKE_BINARY_DIR}/juce_guarded/juce_audio_plugin_client")
    set(wrapper "${module_dir}/VST3/juce_VST3_Wrapper.cpp")
    if(NOT EXISTS "${wrapper}")
        message(FATAL_ERROR "vst3-wrapper-guards: ${wrapper} not found")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${wrapper}")

    # Matched with plain line ends; the copy keeps the installed file's line ends.
    file(READ "${wrapper}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(READ "${wrapper}" head LIMIT 4096 HEX)
    string(REGEX MATCH "^(..)*0d0a" crlf "${head}")

    _velmora_guard_replace(text "${wrapper}" [==[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                if (privateDataSize > 0)
                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));

                size -= sizeof (uint64);
]==] [==[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);

                // vst3-wrapper-guards: a record that does not fit in the state, together with its
                // magic, its size and the zero word before it, is treated as absent.
                const auto recordOverhead = (uint64) (jucePrivDataIdentifierSize + 2 * sizeof (uint64));

                if (size >= recordOverhead && privateDataSize <= size - recordOverhead)
                {
                    size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                    if (privateDataSize > 0)
                        setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));

                    size -= sizeof (uint64);
                }
]==])

    _velmora_guard_replace(text "${wrapper}" [==[
                auto privateData = ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));
                setBypassed (static_cast<bool> (privateData.getProperty ("Bypass", var (false))));
]==] [==[
                // vst3-wrapper-guards: ValueTree::readFromStream trusts every count, length and type
                // marker it reads: a count of 2^31 reserves gigabytes or loops for minutes, and
                // nesting exhausts the stack. The record is read only when a walk over it, in the
                // reader's own order, finds every count and length inside the record and nesting no
                // deeper than maxDepth; otherwise it is treated as absent.
                struct RecordWalk
                {
                    enum { maxDepth = 16 };
                    const uint8* next;
                    const uint8* end;

                    bool skip (int64 numBytes)
                    {
                        if (numBytes < 0 || numBytes > end - next)
                            return false;

                        next += numBytes;
                        return true;
                    }

                    // As InputStream::readCompressedInt, refusing what it reads as 0: a length over 4 bytes,
                    // or bytes missing.
                    bool compressedInt (int& value)
                    {
                        if (next == end)
                            return false;

                        const auto sizeByte = *next++;
                        const auto numBytes = (int) (sizeByte & 0x7f);

                        if (numBytes > 4 || numBytes > end - next)
                            return false;

                        uint32 magnitude = 0;

                        for (int i = 0; i < numBytes; ++i)
                            magnitude |= (uint32) next[i] << (8 * i);

                        next += numBytes;
                        value = (int) ((sizeByte & 0x80) != 0 ? 0u - magnitude : magnitude);
                        return true;
                    }

                    // A number of items, each at least one byte long, that the rest can hold.
                    bool count (int& value)
                    {
                        return compressedInt (value) && value >= 0 && value <= end - next;
                    }

                    // As InputStream::readString, which must find its zero byte here and not be empty.
                    bool name()
                    {
                        const auto* zero = std::find (next, end, (uint8) 0);

                        if (zero == end || zero == next)
                            return false;

                        next = zero + 1;
                        return true;
                    }

                    // As var::readFromStream.
                    bool value (int depth)
                    {
                        int numBytes = 0;

                        if (! compressedInt (numBytes))
                            return false;

                        if (numBytes <= 0)
                            return true;

                        if (next == end)
                            return false;

                        switch (*next++)
                        {
                            case 1:  return skip (4);                      // int
                            case 2:
                            case 3:  return true;                          // bool
                            case 4:
                            case 6:  return skip (8);                      // double, int64
                            case 7:                                        // array
                            {
                                int numElements = 0;

                                if (depth >= maxDepth || ! count (numElements))
                                    return false;

                                for (int i = 0; i < numElements; ++i)
                                    if (! value (depth + 1))
                                        return false;

                                return true;
                            }
                            default: return skip ((int64) numBytes - 1);   // string, binary, others
                        }
                    }

                    // As ValueTree::readFromStream.
                    bool tree (int depth)
                    {
                        int numProperties = 0, numChildren = 0;

                        if (depth >= maxDepth || ! name() || ! count (numProperties))
                            return false;

                        for (int i = 0; i < numProperties; ++i)
                            if (! name() || ! value (depth + 1))
                                return false;

                        if (! count (numChildren))
                            return false;

                        for (int i = 0; i < numChildren; ++i)
                            if (! tree (depth + 1))
                                return false;

                        return true;
                    }
                };

                const auto* bytes = static_cast<const uint8*> (data);

                if (sizeInBytes <= 0 || ! RecordWalk { bytes, bytes + sizeInBytes }.tree (0))
                    return;

                auto privateData = ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));
                setBypassed (static_cast<bool> (privateData.getProperty ("Bypass", var (false))));
]==])

    _velmora_guard_replace(text "${wrapper}" [==[
    bool loadVST2VstWBlock (const char* data, int size)
    {
        jassert (ByteOrder::bigEndianInt ("VstW") == htonl ((uint32) readUnaligned<int32> (data)));
]==] [==[
    bool loadVST2VstWBlock (const char* data, int size)
    {
        // vst3-wrapper-guards: the header and its stated length must fit in the state.
        if (size < 12 || htonl ((uint32) readUnaligned<int32> (data + 4)) > (uint32) (size - 8))
            return false;

        jassert (ByteOrder::bigEndianInt ("VstW") == htonl ((uint32) readUnaligned<int32> (data)));
]==])

    _velmora_guard_replace(text "${wrapper}" [==[
        auto* bank = reinterpret_cast<const Vst2::fxBank*> (data);

        jassert (ByteOrder::bigEndianInt ("CcnK") == htonl ((uint32) bank->chunkMagic));
        jassert (ByteOrder::bigEndianInt ("FBCh") == htonl ((uint32) bank->fxMagic));
        jassert (htonl ((uint32) bank->version) == 1 || htonl ((uint32) bank->version) == 2);
        jassert (JucePlugin_VSTUniqueID == htonl ((uint32) bank->fxID));

        setStateInformation (bank->content.data.chunk,
                             jmin ((int) (size - (bank->content.data.chunk - data)),
                                   (int) htonl ((uint32) bank->content.data.size)));
        return true;
]==] [==[
        auto* bank = reinterpret_cast<const Vst2::fxBank*> (data);

        // vst3-wrapper-guards: the bank header must fit in the state, and the chunk in what follows.
        const auto chunkStart = (int) (bank->content.data.chunk - data);

        if (size < chunkStart)
            return false;

        jassert (ByteOrder::bigEndianInt ("CcnK") == htonl ((uint32) bank->chunkMagic));
        jassert (ByteOrder::bigEndianInt ("FBCh") == htonl ((uint32) bank->fxMagic));
        jassert (htonl ((uint32) bank->version) == 1 || htonl ((uint32) bank->version) == 2);
        jassert (JucePlugin_VSTUniqueID == htonl ((uint32) bank->fxID));

        setStateInformation (bank->content.data.chunk,
                             (int) jmin ((uint32) (size - chunkStart), (uint32) htonl ((uint32) bank->content.data.size)));
        return true;
]==])

    _velmora_guard_replace(text "${wrapper}" [==[
        auto chunkListOffset = (int) ByteOrder::littleEndianInt (data + 40);
]==] [==[
        auto chunkListOffset = (int) ByteOrder::littleEndianInt (data + 40);

        // vst3-wrapper-guards: the chunk list's header must lie inside the file.
        if (chunkListOffset < 0 || chunkListOffset > size - 8)
            return false;
]==])

    _velmora_guard_replace(text "${wrapper}" [==[
                if (static_cast<uint64> (chunkOffset + chunkSize) > static_cast<uint64> (size))
]==] [==[
                // vst3-wrapper-guards: offset and size checked one by one, so that their sum cannot wrap.
                if (chunkOffset > static_cast<uint64> (size) || chunkSize > static_cast<uint64> (size) - chunkOffset)
]==])

    _velmora_guard_replace(text "${wrapper}" [==[
        // If all of these are zero, the host is attempting to flush parameters without processing audio.
        if (data.numSamples != 0 || data.numInputs != 0 || data.numOutputs != 0)
]==] [==[
        // vst3-wrapper-guards: audio is processed only for a sample count from 1 to the one
        // announced in setupProcessing; more would overrun the scratch buffers sized for that
        // announcement, and a negative count would be taken as a size. Any other call leaves the
        // outputs silent: cleared when the count is one that can be cleared, flagged silent always.
        // (A count of zero, with or without buses, flushes the parameter changes read above.)
        const auto silenceOutputs = [&data] (auto tag)
        {
            for (Steinberg::int32 bus = 0; data.outputs != nullptr && bus < data.numOutputs; ++bus)
            {
                auto& output = data.outputs[bus];

                if (auto** channels = getAudioBusPointer (tag, output); channels != nullptr && data.numSamples > 0)
                    for (Steinberg::int32 channel = 0; channel < output.numChannels; ++channel)
                        if (channels[channel] != nullptr)
                            FloatVectorOperations::clear (channels[channel], (size_t) data.numSamples);

                output.silenceFlags = output.numChannels >= 64 ? ~(Steinberg::uint64) 0
                                                               : (((Steinberg::uint64) 1 << jmax (0, output.numChannels)) - 1);
            }
        };

        if (data.numSamples <= 0 || data.numSamples > processSetup.maxSamplesPerBlock)
        {
            if (processSetup.symbolicSampleSize == Vst::kSample64)
                silenceOutputs (detail::Tag<double>{});
            else
                silenceOutputs (detail::Tag<float>{});
        }
        else
]==])

    if(crlf)
        string(REPLACE "\n" "\r\n" text "${text}")
    endif()

    # The rest of the module as installed; the wrapper rewritten only when the edit's result changes.
    file(COPY "${module_dir}/" DESTINATION "${copy_dir}" PATTERN "juce_VST3_Wrapper.cpp" EXCLUDE)
    file(WRITE "${CMAKE_BINARY_DIR}/juce_guarded/juce_VST3_Wrapper.cpp.new" "${text}")
    configure_file("${CMAKE_BINARY_DIR}/juce_guarded/juce_VST3_Wrapper.cpp.new"
        "${copy_dir}/VST3/juce_VST3_Wrapper.cpp" COPYONLY)

    get_target_property(sources ${wrapper_target} INTERFACE_SOURCES)
    string(LENGTH "${module_dir}/" prefix_length)
    set(copied_sources)
    set(found_vst3_source FALSE)
    foreach(source IN LISTS sources)
        string(SUBSTRING "${source}" 0 ${prefix_length} prefix)
        if(prefix STREQUAL "${module_dir}/")
            string(SUBSTRING "${source}" ${prefix_length} -1 relative)
            set(source "${copy_dir}/${relative}")
            if(relative STREQUAL "juce_audio_plugin_client_VST3.cpp")
                set(found_vst3_source TRUE)
            endif()
        endif()
        list(APPEND copied_sources "${source}")
    endforeach()
    if(NOT found_vst3_source)
        message(FATAL_ERROR "vst3-wrapper-guards: ${wrapper_target} does not compile "
            "${module_dir}/juce_audio_plugin_client_VST3.cpp; JUCE's CMake support has changed.")
    endif()
    set_property(TARGET ${wrapper_target} PROPERTY INTERFACE_SOURCES "${copied_sources}")
endfunction()
