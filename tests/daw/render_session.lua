-- Loads the session build_session.lua made, after the driver has put the scene's state chunk
-- into it: Ardour hands the chunk to the plug-in (effSetChunk) while it restores the session,
-- and the plug-in loads the layout the chunk names. The plug-in then runs on the dummy
-- backend until it sounds (it keeps silent for two seconds after a layout load, and moves
-- its sources on its own message thread), and the track is bounced through it. Saving the
-- session at the end makes Ardour ask the plug-in for its state again (effGetChunk).
--
-- ardour7-lua render_session.lua DIR NAME EFFECT OUTPUTS SECONDS FACTS
io.stdout:setvbuf ("no")

local dir, name, effect = arg[1], arg[2], arg[3]
local outputs, seconds = tonumber (arg[4]), tonumber (arg[5])
local factsPath = arg[6]

-- How long the plug-in may take to sound after the session is loaded, in seconds: its two
-- seconds of pre-roll count the dummy backend's cycles, which a busy machine may delay.
local soundDeadline = 20

local function now () return ARDOUR.LuaAPI.monotonic_time () / 1e6 end

local function main ()
	assert (factsPath, "usage: render_session.lua DIR NAME EFFECT OUTPUTS SECONDS FACTS")
	assert (load_session (dir, name), "Ardour could not load the session in " .. dir)
	local loaded = now ()
	local rate = Session:nominal_sample_rate ()
	local facts = assert (io.open (factsPath, "w"))

	local route = Session:route_by_name ("wfs")
	assert (not route:isnil (), "the session has no track 'wfs'")
	local track = route:to_track ()
	local plugin = track:nth_plugin (0)
	assert (not plugin:isnil () and plugin:name () == effect, "the track's first processor is not " .. effect)
	local insert = plugin:to_insert ()
	facts:write (string.format ("plugin_inputs=%d\nplugin_outputs=%d\n",
	                            insert:input_streams ():n_audio (), insert:output_streams ():n_audio ()))

	-- Short bounces through the plug-in until one is not silent.
	ARDOUR.LuaAPI.usleep (3000000)
	local probes = 0
	while true do
		probes = probes + 1
		local probe = track:bounce_range (0, rate // 10, ARDOUR.InterThreadInfo (), plugin, true, "probe", false)
		assert (not probe:isnil (), "Ardour could not bounce the track through the plug-in")
		if probe:to_audioregion ():maximum_amplitude (nil) > 0 then break end
		assert (now () - loaded < soundDeadline,
		        string.format ("the plug-in stayed silent for %.1f s after the session was loaded", now () - loaded))
		ARDOUR.LuaAPI.usleep (1000000)
	end
	facts:write (string.format ("sounding_after=%.1f\nprobes=%d\n", now () - loaded, probes))

	-- The rendering itself: every output of the plug-in, one mono file per loudspeaker.
	local started = now ()
	local region = track:bounce_range (0, seconds * rate, ARDOUR.InterThreadInfo (), plugin, true, "render", false)
	assert (not region:isnil (), "Ardour could not bounce the track through the plug-in")
	local audio = region:to_audioregion ()
	facts:write (string.format ("bounce_seconds=%.2f\nbounced_channels=%d\n", now () - started, audio:n_channels ()))
	for c = 0, audio:n_channels () - 1 do
		facts:write ("out=" .. audio:source (c):to_filesource ():path () .. "\n")
	end

	assert (Session:save_state ("", false, false, false, false, false) == 0, "Ardour could not save the session")
	facts:write ("complete=yes\n")
	facts:close ()
end

local ok, err = pcall (main)
if not ok then
	io.stderr:write ("render_session.lua: " .. tostring (err) .. "\n")
	os.exit (1)
end
-- Everything is written. The engine is stopped before the process exits: Ardour's audio thread
-- would otherwise go on running the plug-in, whose time-info requests then reach a tempo map
-- that the exit is destroying. Should the interpreter still crash or hang on its way out, the
-- driver goes by the facts file's last line rather than the exit status.
AudioEngine:stop (false)
os.exit (0)
