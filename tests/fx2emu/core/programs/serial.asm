; Serial port 0 in mode 1, clocked by timer 1 in mode 2: three bytes sent by
; polling TI, then two more from the serial interrupt.
	.area	CODE (ABS)
	.org	0
	ljmp	main
	.org	0x23
	ljmp	isr
	.org	0x30
main:	mov	sp, #0x60
	mov	tmod, #0x20
	mov	th1, #0xFE
	mov	tl1, #0xFE
	setb	tr1
	mov	scon, #0x40
	mov	dptr, #text
	mov	r7, #3
poll:	clr	a
	movc	a, @a+dptr
	inc	dptr
	mov	sbuf, a
wait:	jnb	ti, wait
	clr	ti
	djnz	r7, poll
	mov	r7, #2
	mov	ie, #0x90
	mov	sbuf, #'<'
idle:	mov	a, 0x30
	jz	idle
	clr	ea
	clr	tr1
	mov	0x61, #0		; where the last interrupt struck depends on timing
	ljmp	halt
isr:	jnb	ti, done
	clr	ti
	cjne	r7, #0, more
	mov	0x30, #1		; the last byte is out
	reti
more:	dec	r7
	mov	sbuf, #'>'
done:	reti
text:	.ascii	"FX2"
	.include "halt.inc"
