; Timer modes 0-3 and timer 2 in auto-reload and capture mode by polling,
; then timer 0 in mode 2 counting five overflows through its interrupt. The
; timers' low bytes depend on each simulator's timing and are not compared;
; what is kept is what the overflows leave behind.
	.area	CODE (ABS)
	.org	0
	ljmp	main
	.org	0x0B
	inc	0x45
	reti
	.org	0x30
main:	mov	sp, #0x60
	mov	tmod, #0x21		; timer 1 mode 2, timer 0 mode 1
	mov	th0, #0xFF
	mov	tl0, #0xF0
	setb	tr0
w0:	jnb	tf0, w0
	clr	tr0
	clr	tf0
	mov	0x40, th0
	mov	th1, #0xF0
	mov	tl1, #0xF0
	setb	tr1
	mov	r2, #3
w1:	jnb	tf1, w1
	clr	tf1
	djnz	r2, w1
	clr	tr1
	mov	0x41, th1
	mov	tmod, #0x20		; timer 0 mode 0: 13 bits
	mov	th0, #0xFF
	mov	tl0, #0x1E
	setb	tr0
w2:	jnb	tf0, w2
	clr	tr0
	clr	tf0
	mov	0x42, th0
	mov	tmod, #0x23		; timer 0 mode 3: two 8-bit timers
	mov	tl0, #0xFE
	mov	th0, #0xFD
	setb	tr0
	setb	tr1
w3:	jnb	tf0, w3
w4:	jnb	tf1, w4
	clr	tr0
	clr	tr1
	clr	tf0
	clr	tf1
	mov	rcap2h, #0xFF
	mov	rcap2l, #0xF8
	mov	th2, #0xFF
	mov	tl2, #0xF0
	mov	t2con, #0x04		; auto-reload
	mov	r2, #2
w5:	jnb	tf2, w5
	clr	tf2
	djnz	r2, w5
	clr	tr2
	mov	0x43, th2
	mov	th2, #0xFF
	mov	tl2, #0xFE
	mov	t2con, #0x05		; capture mode: no reload
w6:	jnb	tf2, w6
	clr	tr2
	clr	tf2
	mov	0x44, th2
	mov	tmod, #0x02		; timer 0 mode 2 with its interrupt
	mov	th0, #0x00
	mov	tl0, #0x00
	mov	0x45, #0
	mov	ie, #0x82
	setb	tr0
w7:	mov	a, 0x45
	cjne	a, #5, w7
	clr	tr0
	clr	ea
	mov	0x46, th0
	mov	0x61, #0		; where the last interrupt struck depends on timing
	ljmp	halt
	.include "halt.inc"
