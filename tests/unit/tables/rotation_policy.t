# kma-autorotate's rotation policy, row by row: each row feeds its events
# one by one and names, after "=>", every action expected after each, in
# order ("; " between two; nothing after "=>" for none). "after NAME" first
# replays the steps defined under "define NAME", their actions checked too.
# The words are the policy's own (autorotate/rotation_policy.h), the same
# that kma-autorotate --verbose logs.

define following
settings 0 0 => status no accelerometer
screen 0     =>
service 1    => claim; status unknown
granted      => read; status following the accelerometer
read 0       =>

define our turn to left
after following
orient 90      => hold 500
hold           => turn 90
screen 90 ours =>
turned ok      => profile 90; keep

[an orientation held turns the panel, its profile stored after the turn]
after following
orient 90      => hold 500
hold           => turn 90
screen 90 ours =>
turned ok      => profile 90; keep

[a failed turn never counts as where the panel lies]
after our turn to left
orient 0      => hold 500
hold          => turn 0
turned failed => failed 0; retry 1000
orient 90     => no retry; hold 500
hold          =>

[a quick wave turns once, to the last]
after following
orient 90  => hold 500
orient 180 => no hold; hold 500
hold       => turn 180

[lying flat ends a hold and turns nothing]
after following
orient 90   => hold 500
orient flat => no hold
hold        =>

[back to where the panel lies: no turn]
after following
orient 90 => hold 500
orient 0  => no hold; hold 500
hold      =>

[a quick second turn during a slow turn is ours, never a turn by hand (no lock)]
after following
orient 90      => hold 500
hold           => turn 90
orient 0       => hold 500
hold           =>
screen 90 ours =>
turned ok      => profile 90; keep; turn 0
screen 0 ours  =>
turned ok      => profile 0
kept ok        => keep
kept ok        =>

[two readings during a turn: the last one follows it]
after following
orient 90      => hold 500
hold           => turn 90
orient 180     => hold 500
hold           =>
orient 270     => hold 500
hold           =>
screen 90 ours =>
turned ok      => profile 90; keep; turn 270

[a reading during a turn back to that turn's rotation: nothing after it]
after following
orient 90      => hold 500
hold           => turn 90
orient 180     => hold 500
hold           =>
orient 90      => hold 500
hold           =>
screen 90 ours =>
turned ok      => profile 90; keep

define a turn to left refused three times, then tried again
after following
orient 90      => hold 500
hold           => turn 90
turned failed  => failed 90; retry 1000
retry          => turn 90
turned failed  => retry 2000
retry          => turn 90
turned failed  => retry 4000
retry          => turn 90

[a failed turn is said once and tried again, later and later, until it works]
after a turn to left refused three times, then tried again
screen 90 ours =>
turned ok      => profile 90; keep

[a failed turn is not where the panel lies: a turn by hand to it locks]
after following
orient 90     => hold 500
hold          => turn 90
turned failed => failed 90; retry 1000
screen 90     => store locked; no retry; notify locked; status locked
retry         =>

[a failed turn, then the device turned back: nothing to retry]
after following
orient 90     => hold 500
hold          => turn 90
orient 0      => hold 500
turned failed => failed 90
hold          =>
retry         =>

[a turn by hand while ours is on its way: ours refused, the user's stays, locked, nothing said of ours]
after following
orient 90     => hold 500
hold          => turn 90
screen 180    => store locked; notify locked; status locked
turned failed =>
retry         =>
orient 270    =>

[a turn by hand to the very rotation ours makes is a turn by hand]
after following
orient 90     => hold 500
hold          => turn 90
screen 90     => store locked; notify locked; status locked
turned failed =>

[our turn's change is ours whatever was asked: no lock, and where the panel lies counts]
after our turn to left
orient 0 => hold 500
hold     => turn 0

[another program turns the panel back right after ours, both read together: a turn by hand, ours not stored]
after following
orient 90 => hold 500
hold      => turn 90
screen 0  =>
turned ok => store locked; notify locked; status locked
screen 90 => store unlocked; notify unlocked: following the accelerometer; status following the accelerometer

[a keep that fails is said once and tried again, later and later; it never turns]
after our turn to left
kept failed => keep failed; keep retry 1000
keep retry  => keep
kept failed => keep retry 2000
keep retry  => keep
kept ok     =>
keep retry  =>

[a turn while a keep waits for its retry: kept at once]
after our turn to left
kept failed     => keep failed; keep retry 1000
orient 180      => hold 500
hold            => turn 180
screen 180 ours =>
turned ok       => profile 180; no keep retry; keep
keep retry      =>

[a stop while a keep waits for its retry]
after our turn to left
kept failed => keep failed; keep retry 1000
stop        => release; no keep retry
keep retry  =>

[a turn in kma read before our turn landed, then taken back: following again, to the device at once]
after our turn to left
screen 180 => store locked; notify locked; status locked
screen 0   => store unlocked; turn 90; notify unlocked: following the accelerometer; status following the accelerometer

[a turn in kma read after our turn landed, then taken back: following again]
after our turn to left
screen 180 => store locked; notify locked; status locked
screen 90  => store unlocked; notify unlocked: following the accelerometer; status following the accelerometer

[a turn by hand, then another elsewhere: the lock is the user's]
after our turn to left
screen 180 => store locked; notify locked; status locked
screen 270 =>
screen 90  =>

[a failed turn waits out its pause, whatever asks for it again meanwhile]
after following
orient 90     => hold 500
hold          => turn 90
turned failed => failed 90; retry 1000
offset 0      =>
retry         => turn 90

[laid flat while a failed turn waits: it is not tried again]
after following
orient 90     => hold 500
hold          => turn 90
turned failed => failed 90; retry 1000
orient flat   => no retry
retry         =>
orient 90     => hold 500
hold          => turn 90

[held otherwise while a failed turn waits: the old turn is not tried again]
after following
orient 90     => hold 500
hold          => turn 90
turned failed => failed 90; retry 1000
orient 180    => no retry; hold 500
retry         =>
hold          => turn 180

[laid flat during a turn that fails: nothing tried again]
after following
orient 90     => hold 500
hold          => turn 90
orient flat   =>
turned failed => failed 90
retry         =>

[a failed turn while another is wanted: that one runs at once]
after following
orient 90       => hold 500
hold            => turn 90
orient 180      => hold 500
hold            =>
turned failed   => failed 90; turn 180
screen 180 ours =>
turned ok       => profile 180; keep

[another program's turn read with ours: a turn by hand, and either rotation before it takes it back]
after following
orient 90  => hold 500
hold       => turn 90
screen 180 => store locked; notify locked; status locked
turned ok  =>
screen 90  => store unlocked; notify unlocked: following the accelerometer; status following the accelerometer

[the same, taken back to where the panel lay before ours]
after following
orient 90  => hold 500
hold       => turn 90
screen 180 => store locked; notify locked; status locked
turned ok  =>
screen 0   => store unlocked; turn 90; notify unlocked: following the accelerometer; status following the accelerometer

[the lock during a turn: the turn ends, nothing follows it]
after following
orient 90      => hold 500
hold           => turn 90
orient 180     => hold 500
lock 1         => no hold; notify locked; status locked
hold           =>
screen 90 ours =>
turned ok      => profile 90; keep
orient 270     =>

[a turn by hand locks; turned once more the lock is the user's]
after following
screen 90  => store locked; notify locked; status locked
screen 180 =>
screen 0   =>
orient 90  =>

[a turn in kma taken back (Revert): following again as before]
after following
screen 90  => store locked; notify locked; status locked
screen 0   => store unlocked; notify unlocked: following the accelerometer; status following the accelerometer
orient 270 => hold 500

[a turn in kma taken back while the device lies otherwise: it turns to the device]
after following
screen 90  => store locked; notify locked; status locked
orient 180 =>
screen 0   => store unlocked; turn 180; notify unlocked: following the accelerometer; status following the accelerometer

[--lock after a turn by hand: the lock is the user's, no undo lifts it]
after following
screen 90 => store locked; notify locked; status locked
confirm   =>
screen 0  =>
orient 90 =>

[--lock that reached the program before the store's change: nothing twice]
after following
confirm   =>
lock 1    => notify locked; status locked
screen 90 =>
screen 0  =>

[the user's own lock after a turn by hand is not taken back by the next turn]
after following
lock 1    => notify locked; status locked
screen 90 =>
screen 0  =>

[an offset: the orientation turned further, at once]
after following
offset 90      => turn 90
screen 90 ours =>
turned ok      => profile 90; keep
orient 90      => hold 500
hold           => turn 180

[the accelerometer gone: released, nothing follows]
after following
orient 90  => hold 500
accel 0    => release; no hold; status no accelerometer
hold       =>
screen 180 =>

[the service gone during a turn: the turn ends, a later change is no turn by hand]
after following
orient 90      => hold 500
hold           => turn 90
vanished       => status no accelerometer
screen 90 ours =>
turned ok      => profile 90; keep
screen 180     =>

[a stop during a turn: released, nothing acted on after it]
after following
orient 90      => hold 500
hold           => turn 90
stop           => release
screen 90 ours =>
turned failed  =>
retry          =>
orient 180     =>
lock 1         =>

[a stop during a hold: released, the hold ended]
after following
orient 90 => hold 500
stop      => release; no hold
hold      =>

[a stop while a retry waits]
after following
orient 90     => hold 500
hold          => turn 90
turned failed => failed 90; retry 1000
stop          => release; no retry
retry         =>

[at start the device's orientation, at once]
settings 0 0 => status no accelerometer
screen 0     =>
service 1    => claim; status unknown
granted      => read; status following the accelerometer
read 90      => turn 90

[the service says undefined until its first reading, which counts as the start]
settings 0 0 => status no accelerometer
screen 0     =>
service 1    => claim; status unknown
granted      => read; status following the accelerometer
read flat    =>
orient 270   => turn 270
orient 0     => hold 500

[nothing is claimed before the settings are known]
screen 0     =>
service 1    =>
settings 0 0 => claim

[locked at start: the accelerometer claimed all the same; a turn by hand changes nothing stored]
settings 1 0 => status locked
screen 0     =>
service 1    => claim
granted      => read
read 180     =>
screen 90    =>

[without the service a turn by hand is no lock]
settings 0 0 => status no accelerometer
screen 0     =>
screen 90    =>

[an unlock without an accelerometer says so]
settings 1 0 => status locked
service 0    =>
lock 0       => notify unlocked: no accelerometer; status no accelerometer

[a refused claim is said, then asked again at unlock, and the unlock says the answer]
settings 0 0           => status no accelerometer
service 1              => claim; status unknown
refused Not Authorized => say refused: Not Authorized; notify refused: Not Authorized; status accelerometer refused: Not Authorized
lock 1                 => notify locked; status locked
lock 0                 => claim; status unknown
refused Not Authorized => say refused: Not Authorized; notify unlocked, refused: Not Authorized; status accelerometer refused: Not Authorized
lock 1                 => notify locked; status locked
lock 0                 => claim; status unknown
granted                => read; notify unlocked: following the accelerometer; status following the accelerometer

[locked while the claim is on its way: kept once granted, the unlock turns to the device at once]
settings 0 0 => status no accelerometer
screen 0     =>
service 1    => claim; status unknown
lock 1       => notify locked; status locked
granted      => read
read 90      =>
lock 0       => turn 90; notify unlocked: following the accelerometer; status following the accelerometer

[locked while the claim is on its way, then refused: nothing said, asked again at unlock]
settings 0 0           => status no accelerometer
service 1              => claim; status unknown
lock 1                 => notify locked; status locked
refused Not Authorized =>
lock 0                 => claim; status unknown

[a stop while the claim is on its way: let go all the same]
settings 0 0 => status no accelerometer
service 1    => claim; status unknown
stop         => release
granted      =>

[the service vanishing mid-claim: its answer is nobody's, it waits for the service]
settings 0 0 => status no accelerometer
service 1    => claim; status unknown
vanished     => status no accelerometer
granted      =>
service 1    => claim; status unknown
granted      => read; status following the accelerometer

[after a refusal the service going away: no accelerometer]
settings 0 0 => status no accelerometer
service 1    => claim; status unknown
refused No   => say refused: No; notify refused: No; status accelerometer refused: No
vanished     => status no accelerometer

[the service vanishing while an unlock waits for the claim: said without an accelerometer]
settings 1 0 => status locked
service 1    => claim
lock 0       => status unknown
vanished     => notify unlocked: no accelerometer; status no accelerometer

[an accelerometer that comes after a refusal is asked for again]
settings 0 0 => status no accelerometer
service 1    => claim; status unknown
refused No   => say refused: No; notify refused: No; status accelerometer refused: No
accel 0      => status no accelerometer
accel 1      => claim; status unknown

[the stored lock echoed back changes nothing]
settings 0 0 => status no accelerometer
screen 0     =>
service 1    => claim; status unknown
granted      => read; status following the accelerometer
read 0       =>
lock 0       =>
screen 90    => store locked; notify locked; status locked
lock 1       =>

[locked: the device still read, nothing follows it; a turn to it asked for turns once, the lock stays]
after following
lock 1         => notify locked; status locked
orient 90      =>
to device      => turn 90
screen 90 ours =>
turned ok      => profile 90; keep
orient 180     =>
kept ok        =>
lock 0         => turn 180; notify unlocked: following the accelerometer; status following the accelerometer

[a turn to the device where it cannot turn anything: unlocked (the hold stands), lying as the panel, flat, a turn under way]
after following
to device      =>
orient 90      => hold 500
to device      =>
hold           => turn 90
lock 1         => notify locked; status locked
orient 180     =>
to device      =>
screen 90 ours =>
turned ok      => profile 90; keep
orient 90      =>
to device      =>
orient flat    =>
to device      =>

[a turn to the device that fails: said, not tried again, still locked]
after following
lock 1        => notify locked; status locked
orient 90     =>
to device     => turn 90
turned failed => failed 90
retry         =>
to device     => turn 90

[a turn to the device after a lock by a turn by hand: the lock is the user's, no undo lifts it]
after following
screen 90       => store locked; notify locked; status locked
orient 180      =>
to device       => turn 180
screen 180 ours =>
turned ok       => profile 180; keep
screen 0        =>
orient 270      =>

[a claim refused while locked: the device unknown, nothing to turn to]
settings 1 0           => status locked
screen 0               =>
service 1              => claim
refused Not Authorized =>
orient 90              =>
to device              =>

[our turn lost to a turn by hand, that turn taken back before ours ended: no failure, the device followed at once]
after following
orient 90     => hold 500
hold          => turn 90
screen 180    => store locked; notify locked; status locked
screen 0      => store unlocked; notify unlocked: following the accelerometer; status following the accelerometer
turned failed => turn 90
screen 90 ours =>
turned ok     => profile 90; keep

define a keep given up
after our turn to left
kept failed => keep failed; keep retry 1000
keep retry  => keep
kept failed => keep retry 2000
keep retry  => keep
kept failed => keep retry 4000
keep retry  => keep
kept failed => keep retry 8000
keep retry  => keep
kept failed => keep retry 16000
keep retry  => keep
kept failed => keep retry 32000
keep retry  => keep
kept failed => keep given up

[a keep refused every time: tried again up to the longest pause and once more, then at the next lock or unlock]
after a keep given up
keep retry  =>
lock 1      => notify locked; keep; status locked
kept failed => keep retry 1000
keep retry  => keep
kept ok     =>
lock 0      => notify unlocked: following the accelerometer; status following the accelerometer

[a keep given up on is tried again at the next turn of ours, its pauses afresh]
after a keep given up
orient 180      => hold 500
hold            => turn 180
screen 180 ours =>
turned ok       => profile 180; keep
kept failed     => keep retry 1000

[locked, unlocked and locked again while the claim is on its way: no unlock said once it is granted]
settings 0 0 => status no accelerometer
screen 0     =>
service 1    => claim; status unknown
lock 1       => notify locked; status locked
lock 0       => status unknown
lock 1       => notify locked; status locked
granted      => read

[a keep that fails again after one worked is said again, its pauses afresh]
after our turn to left
kept failed     => keep failed; keep retry 1000
keep retry      => keep
kept failed     => keep retry 2000
keep retry      => keep
kept ok         =>
orient 180      => hold 500
hold            => turn 180
screen 180 ours =>
turned ok       => profile 180; keep
kept failed     => keep failed; keep retry 1000

[a new run of failures after an earlier one: said, its first pause the shortest]
after following
orient 90      => hold 500
hold           => turn 90
turned failed  => failed 90; retry 1000
retry          => turn 90
turned failed  => retry 2000
orient 180     => no retry; hold 500
hold           => turn 180
turned failed  => failed 180; retry 1000

[locked from the start: the device read by the granted claim is known, a turn to it turns at once]
settings 1 0 => status locked
screen 0     =>
service 1    => claim
granted      => read
read 180     =>
to device    => turn 180

[a turn refused every time: its pause doubles up to the longest, and stays there]
after a turn to left refused three times, then tried again
turned failed => retry 8000
retry         => turn 90
turned failed => retry 16000
retry         => turn 90
turned failed => retry 32000
retry         => turn 90
turned failed => retry 32000

[locked from the start, the first reading flat: the device held upright later is known, a turn to it turns at once]
settings 1 0 => status locked
screen 0     =>
service 1    => claim
granted      => read
read flat    =>
orient 90    =>
to device    => turn 90

[the service vanishing while an unlock waits for the claim, then back: the unlock said once]
settings 1 0 => status locked
screen 0     =>
service 1    => claim
lock 0       => status unknown
vanished     => notify unlocked: no accelerometer; status no accelerometer
service 1    => claim; status unknown
granted      => read; status following the accelerometer
